# Run by CPack on the staged files before it packs them: the compiler's .comment section goes
# from the programs, as Debian's own packaging tools remove it.
file(GLOB_RECURSE kv_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER kv_staged INCLUDE REGEX "/libexec/kelvoran/[^/]+$")
foreach(file ${kv_staged})
  execute_process(COMMAND "${CPACK_KV_OBJCOPY}" --remove-section=.comment "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not remove .comment from ${file}")
  endif()
endforeach()
