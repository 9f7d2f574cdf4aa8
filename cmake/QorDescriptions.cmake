# qor_compile_description(<out var> <input.xml> <output name>)
#
# Compiles an object description from its XML source (docs/description-dialect.md) with qordc at build
# time and sets <out var> to the absolute path of the compiled file. A relative input is taken from the
# calling folder; a relative output name is placed under <calling binary folder>/descriptions/. The file
# is rebuilt when the source or qordc changes. As for any custom command output, use the result in the
# same folder: list it among a target's sources or pass it to qor_embed_resources there.
function(qor_compile_description out input output)
  get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${output}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}/descriptions")
  get_filename_component(outputDir "${output}" DIRECTORY)
  file(RELATIVE_PATH shownOutput "${CMAKE_BINARY_DIR}" "${output}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${outputDir}"
    COMMAND qordc "${input}" "${output}"
    DEPENDS qordc "${input}"
    COMMENT "Compiling description ${shownOutput}"
    VERBATIM)
  set(${out} "${output}" PARENT_SCOPE)
endfunction()
