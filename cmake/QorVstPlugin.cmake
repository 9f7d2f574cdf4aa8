# qor_add_vst_plugin(<name> [OUTPUT_NAME <file name>] SOURCES <file>... [LIBS <lib>...])
# A VST 2.4 plug-in library (<name>.so without the "lib" prefix) built on qor_vst. Its only exported
# symbol is VSTPluginMain: every symbol is hidden by default, the version script keeps VSTPluginMain
# alone global and the static libraries linked in export nothing.
#
# The library is pinned (-z nodelete): once loaded it stays in the process until the process ends, and a
# host's dlclose only drops its reference. Hosts unload plug-in libraries while their own threads live
# on; those threads may still hold per-thread state of ours (the pool's thread caches, message queues)
# whose end-of-thread callbacks are our code, and a thread may be inside such a callback while another
# unloads the library. A later dlopen finds the same library with its application already started and
# gets working instances from it.
set(QOR_VST_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/../Sources/Platform/Vst/PluginExports.map)

function(qor_add_vst_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE qor_vst ${P_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${QOR_VST_EXPORTS_MAP})
  if(P_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${QOR_VST_EXPORTS_MAP} -Wl,--exclude-libs,ALL -Wl,-z,nodelete)
  # Unresolved symbols are an error at link time, not at the host's load; the sanitizer runtimes
  # live in the loading program, so sanitizer builds leave them open.
  if(QOR_SANITIZE STREQUAL "")
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
