# One build of the JUCE modules, shared by the three plug-ins and the tests.
# Compiling the modules once (instead of once per plug-in target) cuts a clean build
# of the plug-ins from about ten minutes to under four on a two-core machine.

# Debian's version file accepts only an exact version match, so ask without one and
# check the major version ourselves.
find_package(JUCE CONFIG REQUIRED)
if(NOT JUCE_VERSION MATCHES "^8\\.")
  message(FATAL_ERROR "JUCE 8 is required, found ${JUCE_VERSION}")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUELBAR_IMG REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg zlib)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(QUELBAR_FONTS REQUIRED IMPORTED_TARGET GLOBAL freetype2 fontconfig)
endif()

# Settings every translation unit that includes JUCE must agree on.
set(QUELBAR_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0            # Debian's JUCE has no bundled codecs
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# quelbar_add_juce_library(<target> MODULES ... [DEFINITIONS ...])
# Builds the given JUCE modules into a static library whose consumers see the same
# include paths and definitions the modules were compiled with.
function(quelbar_add_juce_library target)
  cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
  add_library(${target} STATIC)
  set(module_targets)
  foreach(module IN LISTS ARG_MODULES)
    list(APPEND module_targets juce::${module})
  endforeach()
  target_link_libraries(${target}
    PRIVATE ${module_targets}
    PUBLIC juce::juce_recommended_config_flags PkgConfig::QUELBAR_IMG Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${target}
    PUBLIC ${QUELBAR_JUCE_DEFINITIONS} ${ARG_DEFINITIONS}
    INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(${target} PUBLIC rt PkgConfig::QUELBAR_FONTS)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()

set(QUELBAR_PLUGIN_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_processors)

# The modules the plug-ins are made of. No plug-in hosting code goes in here, so the
# VST3 SDK parts of the hosting side never meet the plug-in wrapper's copy.
quelbar_add_juce_library(quelbar_juce MODULES ${QUELBAR_PLUGIN_JUCE_MODULES})

# The plug-in wrapper module is compiled per plug-in (it carries the plug-in's names and
# codes). Its interface normally links every module it depends on, which would compile
# them again into each plug-in: cut that link, the plug-ins link quelbar_juce instead.
set_property(TARGET juce_audio_plugin_client PROPERTY INTERFACE_LINK_LIBRARIES "")

# The modules only the standalone apps need (sound card devices, the device selector),
# compiled once on top of quelbar_juce. Their module targets would bring every module
# they depend on again, so the unity sources are compiled directly, with the same
# settings as quelbar_juce. ALSA is linked; JACK is opened at run time.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  get_target_property(QUELBAR_JUCE_MODULES_DIR juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  pkg_check_modules(QUELBAR_ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
  # Built only for the apps: the sanitizer builds, which leave the binaries out, skip it.
  add_library(quelbar_juce_app STATIC EXCLUDE_FROM_ALL
    ${QUELBAR_JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
    ${QUELBAR_JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp
    ${QUELBAR_JUCE_MODULES_DIR}/juce_audio_utils/juce_audio_utils.cpp)
  target_link_libraries(quelbar_juce_app PUBLIC quelbar_juce PkgConfig::QUELBAR_ALSA)
  target_compile_definitions(quelbar_juce_app PUBLIC
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_audio_devices=1
    JUCE_MODULE_AVAILABLE_juce_audio_utils=1
    JUCE_ALSA=1
    JUCE_JACK=1
    # Each app appears in JACK under its own name, not the framework's.
    "JUCE_JACK_CLIENT_NAME=juce::JUCEApplicationBase::getInstance()->getApplicationName().toRawUTF8()")
  set_target_properties(quelbar_juce_app PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endif()
