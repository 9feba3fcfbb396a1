add_executable(kv-files-bench ${CMAKE_CURRENT_LIST_DIR}/kvfilesbench.cpp)
target_link_libraries(kv-files-bench PRIVATE kv_vclrtl kv_winshoe)
set_target_properties(kv-files-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
