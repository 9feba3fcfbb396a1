# kv-rar-extract ARCHIVE DIR: TRAR::Extract of every file, measured against unrar x.
if(TARGET kv_rararc)
  add_executable(kv-rar-extract ${CMAKE_CURRENT_LIST_DIR}/kvrarextract.cpp)
  target_link_libraries(kv-rar-extract PRIVATE kv_rararc)
  # Only the libraries it calls into are loaded, so its memory is the extraction's.
  target_link_options(kv-rar-extract PRIVATE LINKER:--as-needed)
  set_target_properties(kv-rar-extract PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
