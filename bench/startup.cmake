# The start-up benchmark: a preload library that stops a program at its first paint, and the bare
# windows it is compared with.
add_library(kv-first-paint SHARED ${CMAKE_CURRENT_LIST_DIR}/firstpaint.cpp)
target_link_libraries(kv-first-paint PRIVATE Qt6::Widgets)
set_target_properties(kv-first-paint PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(kv-bare-window ${CMAKE_CURRENT_LIST_DIR}/barewindow.cpp)
target_link_libraries(kv-bare-window PRIVATE Qt6::Widgets)
set_target_properties(kv-bare-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# Qt's imported targets belong to the folder that found them: without this there would be no
# bare web view at all.
find_package(Qt6 6.4 QUIET COMPONENTS WebEngineWidgets)
if(TARGET Qt6::WebEngineWidgets)
  # The web view is a program of its own: linked into the bare window, the engine's libraries
  # would load into the reference of the other programs too.
  add_executable(kv-bare-webview ${CMAKE_CURRENT_LIST_DIR}/barewindow.cpp)
  target_link_libraries(kv-bare-webview PRIVATE Qt6::WebEngineWidgets)
  target_compile_definitions(kv-bare-webview PRIVATE KV_BARE_WEBENGINE)
  set_target_properties(kv-bare-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # The help page ready measure: a preload library that stops a program when a page has loaded.
  add_library(kv-page-ready SHARED ${CMAKE_CURRENT_LIST_DIR}/pageready.cpp)
  target_link_libraries(kv-page-ready PRIVATE Qt6::WebEngineWidgets)
  set_target_properties(kv-page-ready PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
