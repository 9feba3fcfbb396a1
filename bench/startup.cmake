# The start-up benchmark: a preload library that stops a program at its first paint, and the bare
# windows it is compared with.
add_library(kv-first-paint SHARED ${CMAKE_CURRENT_LIST_DIR}/firstpaint.cpp)
target_link_libraries(kv-first-paint PRIVATE Qt6::Widgets)
set_target_properties(kv-first-paint PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(kv-bare-window ${CMAKE_CURRENT_LIST_DIR}/barewindow.cpp)
target_link_libraries(kv-bare-window PRIVATE Qt6::Widgets)
if(TARGET Qt6::WebEngineWidgets)
  target_link_libraries(kv-bare-window PRIVATE Qt6::WebEngineWidgets)
  target_compile_definitions(kv-bare-window PRIVATE KV_BARE_WEBENGINE)
endif()
set_target_properties(kv-bare-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
