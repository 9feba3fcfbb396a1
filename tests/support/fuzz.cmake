# kv_add_fuzz(NAME SOURCES files... LIBRARIES libs... CORPUS folder [INPUTS files...] [DICT file]
#             [OPTIONS libFuzzer flags...] [ENVIRONMENT VAR=value...])
#
# Every build gets NAME_fuzz_driver, the entry point over tests/support/FuzzDriver.cpp, and the test
# NAME_fuzz_corpus that replays CORPUS (and INPUTS) through it. With KV_FUZZ (clang, sanitizers on,
# coverage everywhere) there is also the libFuzzer binary fuzz_NAME, and fuzz/NAME.conf in the build
# folder tells scripts/fuzz.sh how to run it.
include_guard(GLOBAL)

if(KV_FUZZ AND NOT TARGET kv_fuzz_targets)
  add_custom_target(kv_fuzz_targets)
endif()

function(kv_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBRARIES;INPUTS;OPTIONS;ENVIRONMENT" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "kv_add_fuzz(${name}): SOURCES and CORPUS are required")
  endif()

  add_executable(${name}_fuzz_driver ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/FuzzDriver.cpp)
  target_include_directories(${name}_fuzz_driver PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_fuzz_driver PRIVATE ${F_LIBRARIES})
  add_test(NAME ${name}_fuzz_corpus COMMAND ${name}_fuzz_driver ${F_CORPUS} ${F_INPUTS})
  if(F_ENVIRONMENT)
    set_tests_properties(${name}_fuzz_corpus PROPERTIES ENVIRONMENT "${F_ENVIRONMENT}")
  endif()

  if(KV_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBRARIES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kv_fuzz_targets fuzz_${name})
    list(JOIN F_OPTIONS " " options)
    list(JOIN F_ENVIRONMENT " " environment)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.conf CONTENT
"binary='$<TARGET_FILE:fuzz_${name}>'
corpus='${F_CORPUS}'
dict='${F_DICT}'
options='${options}'
environment='${environment}'
")
  endif()
endfunction()
