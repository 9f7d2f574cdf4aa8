# QOR_DEBUG_INFO: how much debug information the build writes.
#   "build-type" (default)  what the build type gives (RelWithDebInfo and Debug: full)
#   "lines"                 line tables only: file and line in backtraces, sanitizer reports and
#                           profiles, no types or variables (gdb shows where, not what)
#   "none"                  none
# Test runs read no more than line tables (the sanitizers' reports), and full information is about a
# third of an unoptimised test file's compile time and most of its object's size: test.sh builds with
# "lines".
set(QOR_DEBUG_INFO "build-type" CACHE STRING "Debug information: build-type, lines or none")
set_property(CACHE QOR_DEBUG_INFO PROPERTY STRINGS build-type lines none)
if(QOR_DEBUG_INFO STREQUAL "lines")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
elseif(QOR_DEBUG_INFO STREQUAL "none")
  add_compile_options(-g0)
elseif(NOT QOR_DEBUG_INFO STREQUAL "build-type")
  message(FATAL_ERROR "QOR_DEBUG_INFO must be build-type, lines or none")
endif()
