# cmake -DFOLDER=<folder> -P TestHomeMake.cmake: makes a test's home folder afresh (what an earlier run
# left is removed), with the XDG base folders that tests/CMakeLists.txt points into it.
if(NOT FOLDER MATCHES "/test-home/[^/]+$")
  message(FATAL_ERROR "not a test's home folder: '${FOLDER}'")
endif()
file(REMOVE_RECURSE "${FOLDER}")
foreach(below .config .local/share .cache .local/state etc/xdg)
  file(MAKE_DIRECTORY "${FOLDER}/${below}")
endforeach()
