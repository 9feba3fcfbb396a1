# The RTF reader over long repetitive inputs.
add_executable(kv-rtf-bench ${CMAKE_CURRENT_LIST_DIR}/kvrtfbench.cpp)
target_link_libraries(kv-rtf-bench PRIVATE kv_rtf Qt6::Gui)
set_target_properties(kv-rtf-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
