# The IPC client component; included by this folder's CMakeLists.txt.
add_library(kv_ipc STATIC ${CMAKE_CURRENT_LIST_DIR}/IPC.cpp)
target_link_libraries(kv_ipc PUBLIC kv_windows kv_vcl)
