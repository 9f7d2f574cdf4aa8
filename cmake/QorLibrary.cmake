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
