# Read by CPack once per generator: the archive unpacks into one folder that works as a prefix
# (kelvoran-suite-VERSION-ARCH/libexec/kelvoran); the .deb's files start at the root.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
