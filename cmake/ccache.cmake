# Use ccache when it is installed: CI rebuilds from a clean clone every time.
find_program(QUELBAR_CCACHE ccache)
if(QUELBAR_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUELBAR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUELBAR_CCACHE})
endif()
