# A test that reads the ELF NEEDED entries of a built program (readelf -d) and fails when the
# program needs a library it must not, or lacks one it must: that a component's library links
# only Qt Core shows in what its test program loads.
#   kv_add_needs_check(NAME test TARGET program NEEDS libQt6Core FORBIDS libQt6Gui libQt6Widgets)
# Run as a script (cmake -P) it is the check itself.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  string(REPLACE "," ";" NEEDS "${NEEDS}")
  string(REPLACE "," ";" FORBIDS "${FORBIDS}")
  execute_process(COMMAND ${KV_READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf -d ${BINARY} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
  set(needed "")
  foreach(entry ${entries})
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${entry}")
    string(REGEX REPLACE "\\.so.*$" "" library "${library}")
    list(APPEND needed ${library})
  endforeach()
  message(STATUS "${BINARY} needs: ${needed}")
  foreach(library ${NEEDS})
    if(NOT library IN_LIST needed)
      message(FATAL_ERROR "${BINARY} does not need ${library}: not the program this check is for")
    endif()
  endforeach()
  foreach(library ${FORBIDS})
    if(library IN_LIST needed)
      message(FATAL_ERROR "${BINARY} needs ${library}, which it must not")
    endif()
  endforeach()
  return()
endif()

find_program(KV_READELF NAMES readelf REQUIRED)
function(kv_add_needs_check)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TARGET" "NEEDS;FORBIDS")
  # Lists cross the command line joined by commas.
  string(REPLACE ";" "," needs "${arg_NEEDS}")
  string(REPLACE ";" "," forbids "${arg_FORBIDS}")
  add_test(NAME ${arg_NAME}
           COMMAND ${CMAKE_COMMAND} -DKV_READELF=${KV_READELF} -DBINARY=$<TARGET_FILE:${arg_TARGET}>
                   -DNEEDS=${needs} -DFORBIDS=${forbids} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
endfunction()
