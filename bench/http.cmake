add_executable(kv-http-get ${CMAKE_CURRENT_LIST_DIR}/kvhttpget.cpp)
target_link_libraries(kv-http-get PRIVATE kv_http)
set_target_properties(kv-http-get PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# Only the libraries the tool calls are loaded: the HTTP path needs no widget library.
target_link_options(kv-http-get PRIVATE LINKER:--as-needed)
