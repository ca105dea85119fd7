# QUELBAR_SANITIZE=address adds AddressSanitizer with UndefinedBehaviorSanitizer;
# QUELBAR_SANITIZE=thread adds ThreadSanitizer. Applied to everything we build.
if(QUELBAR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUELBAR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUELBAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUELBAR_SANITIZE must be empty, address or thread")
endif()

# With the fuzz targets, everything is compiled with the fuzzer's coverage
# instrumentation, so a fuzz target that drives a whole processor is guided by the
# branches of every library it goes through. Only executables link libFuzzer itself;
# in the others (the tests of the same build) the sanitizer runtime answers the
# instrumentation's calls.
if(QUELBAR_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  if(NOT QUELBAR_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QUELBAR_BUILD_FUZZ builds with AddressSanitizer: add -DQUELBAR_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# clang links the sanitizer runtimes into executables only: a shared library of ours
# leaves their symbols to the program that loads it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT QUELBAR_SANITIZE STREQUAL "")
  set(QUELBAR_SHARED_LIBRARY_NO_UNDEFINED "")
else()
  set(QUELBAR_SHARED_LIBRARY_NO_UNDEFINED "-Wl,--no-undefined")
endif()
