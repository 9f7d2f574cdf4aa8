# qor_add_library(<name> DIRS <dir>... LIBS <lib>...)
# One static library from every .cpp of the given folders (globbed); an interface
# library while the folders hold no sources yet, so dependants link either way.
function(qor_add_library name)
  cmake_parse_arguments(L "" "" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(dir ${L_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/Sources)
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# qor_numeric_flags(<target>): the floating-point rules of every DSP and FFT source: each product and
# sum rounded on its own (no contraction into fused multiply-adds), no fast-math, no tuning for the
# build machine. Processor levels are chosen at run time, per function or per source file.
function(qor_numeric_flags target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# qor_library_pch(<target>...): the libraries' most used headers (the standard library's and the object
# model's), parsed once per library instead of once per source. Clang only: there it saves about a third
# of an unoptimised (sanitizer) build's library time; GCC's optimised builds gain less and report
# false -Warray-bounds findings from inside precompiled standard headers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(qor_library_pch_default ON)
else()
  set(qor_library_pch_default OFF)
endif()
option(QOR_LIBRARY_PCH "The larger libraries share a precompiled header each" ${qor_library_pch_default})
# qor_static_libraries(<out> <target>...): those of the targets that exist and are static libraries.
function(qor_static_libraries out)
  set(found)
  foreach(target ${ARGN})
    if(TARGET ${target})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${target})
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qor_library_pch)
  if(NOT QOR_LIBRARY_PCH)
    return()
  endif()
  qor_static_libraries(targets ${ARGN})
  foreach(target ${targets})
    target_precompile_headers(${target} PRIVATE
      <algorithm> <atomic> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map> <memory>
      <string> <vector>
      "${PROJECT_SOURCE_DIR}/Sources/Core/CError.h" "${PROJECT_SOURCE_DIR}/Sources/Core/CString.h"
      "${PROJECT_SOURCE_DIR}/Sources/Core/CArray.h" "${PROJECT_SOURCE_DIR}/Sources/Core/CMap.h"
      "${PROJECT_SOURCE_DIR}/Sources/Core/CObject.h" "${PROJECT_SOURCE_DIR}/Sources/Core/CAttrValue.h"
      "${PROJECT_SOURCE_DIR}/Sources/Core/CClassRegistry.h")
  endforeach()
endfunction()

# qor_library_unity(<target>...): the library's sources compile in batches of QOR_LIBRARY_UNITY_BATCH
# (CMake unity builds), which parses the shared headers once per batch instead of once per source. A
# source with options of its own (a processor level) stays alone. File-local names must therefore be
# unique across a library: error locations come from passError/raiseError (Core/CError.h), not from
# per-file helpers, and a helper two sources share lives in a header of its own.
option(QOR_LIBRARY_UNITY "The libraries compile their sources in unity batches" ON)
set(QOR_LIBRARY_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a library")
function(qor_library_unity)
  if(NOT QOR_LIBRARY_UNITY)
    return()
  endif()
  qor_static_libraries(targets ${ARGN})
  foreach(target ${targets})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QOR_LIBRARY_UNITY_BATCH})
  endforeach()
endfunction()
