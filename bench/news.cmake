# The news pane's layout of hostile site news.
add_executable(kv-news-layout ${CMAKE_CURRENT_LIST_DIR}/kvnewslayout.cpp)
target_link_libraries(kv-news-layout PRIVATE kv_vcl)
set_target_properties(kv-news-layout PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
