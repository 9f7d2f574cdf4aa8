# Sanitizer builds. Under a sanitizer the pool allocator hands every request
# to malloc so that the sanitizer sees each block (QOR_POOL_PASSTHROUGH).
if(QOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QOR_POOL_PASSTHROUGH=1 QOR_SANITIZER_BUILD=1)
elseif(QOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(QOR_POOL_PASSTHROUGH=1 QOR_SANITIZER_BUILD=1 QOR_TSAN_BUILD=1)
elseif(NOT QOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QOR_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzz targets need coverage instrumentation of the code they reach.
if(QOR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QOR_BUILD_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
