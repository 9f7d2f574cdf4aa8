# qor_embed_resources(<target> <table symbol> <name>=<file>...)
#
# Generates a source file that holds an embedded resource directory with one data item per file (its
# size as 4 little-endian bytes, then its bytes) and adds it to the target. The table is
# `const qor::CEmbeddedResourceEntry <symbol>[]` at global scope, in argument order, closed by a null
# entry; declare it `extern` where it is handed to qor::registerEmbeddedResources. Relative file names
# are taken from the calling folder. The source is regenerated when a file or the tool changes.
function(qor_embed_resources target symbol)
  set(args)
  set(files)
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" equals)
    if(equals LESS 1)
      message(FATAL_ERROR "qor_embed_resources: expected <name>=<file>, got '${pair}'")
    endif()
    string(SUBSTRING "${pair}" 0 ${equals} name)
    math(EXPR fileStart "${equals} + 1")
    string(SUBSTRING "${pair}" ${fileStart} -1 file)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "${name}=${file}")
    list(APPEND files "${file}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND qor_embed "${out}" "${symbol}" ${args}
    DEPENDS qor_embed ${files}
    COMMENT "Embedding ${symbol} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # The tables of each embedded set have the same file-local names: never compiled with other sources in
  # one unit.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
