# Sourced by sanitize.sh and fuzz.sh: the folder and CMake settings of a sanitizer
# build, so that the address build of the tests and the fuzz targets is one build.
# usage: sanitizer_build_settings address|thread   (sets build and configure; needs $root)
sanitizer_build_settings() {
  case "$1" in
    address)
      build="${QUELBAR_ASAN_BUILD_DIR:-$root/build-asan}"
      configure=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUELBAR_SANITIZE=address -DQUELBAR_BUILD_FUZZ=ON) ;;
    thread)
      build="${QUELBAR_TSAN_BUILD_DIR:-$root/build-tsan}"
      configure=(-DQUELBAR_SANITIZE=thread) ;;
    *) return 1 ;;
  esac
  # -O1 -g1: line numbers in the reports, and a third less build time than -O2 -g.
  configure+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
              -DQUELBAR_BUILD_TESTS=ON -DQUELBAR_BUILD_BENCHMARKS=OFF -DQUELBAR_BUILD_BINARIES=OFF)
}
