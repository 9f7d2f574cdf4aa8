# The linker of the programs (tests, tools, benchmarks). lld (Debian package "lld", installed by
# tools/packages.sh) links the test programs with their debug information several times faster than the
# default bfd linker. Shared libraries (the plug-in and its test fixtures) keep the compiler's default
# linker. QOR_LINKER names another linker for the programs (bfd, gold, lld) or "default".
set(QOR_LINKER "lld" CACHE STRING "Linker of the programs: lld, gold, bfd or default")
if(NOT QOR_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${QOR_LINKER}" QOR_LINKER_WORKS_${QOR_LINKER})
  if(QOR_LINKER_WORKS_${QOR_LINKER})
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fuse-ld=${QOR_LINKER}>")
  else()
    message(STATUS "Linker ${QOR_LINKER} not usable: the programs use the compiler's default linker")
  endif()
endif()
