add_executable(kv-wininet-bench ${CMAKE_CURRENT_LIST_DIR}/kvwininetbench.cpp)
target_link_libraries(kv-wininet-bench PRIVATE kv_wininet kv_test_httpserver)
set_target_properties(kv-wininet-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
