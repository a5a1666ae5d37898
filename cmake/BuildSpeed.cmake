# What keeps a cold build short. A test file spends much of its compile time
# parsing GoogleTest and the standard headers, so each test program parses
# them once into a precompiled header (about a sixth less processor time per
# test file). Our library files spend theirs generating code: a precompiled
# header saved them nothing, as loading it costs what parsing did.
# TESSALOOM_PCH=OFF (the default) builds without, which is also how a
# missing #include is found. scripts/build-cost prints the cost.
# Off by default: a precompiled header holds its checkout's absolute paths, so
# the compiler cache cannot serve a test file from another checkout, and every
# fresh clone compiled every test again. Turn it on for a one-off cold build.
option(TESSALOOM_PCH "Precompile the standard library, GoogleTest and Dear ImGui headers" OFF)

# The standard headers most of our sources include.
set(TL_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <functional>
    <memory> <mutex> <string> <string_view> <unordered_map> <utility> <vector>)

# Precompiles the standard headers for target's C++ sources; TESTS adds
# GoogleTest, IMGUI adds Dear ImGui.
function(tl_precompile target)
  cmake_parse_arguments(ARG "TESTS;IMGUI" "" "" ${ARGN})
  if(NOT TESSALOOM_PCH)
    return()
  endif()
  set(headers ${TL_PCH_STD})
  if(ARG_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(ARG_IMGUI)
    list(APPEND headers <imgui.h>)
  endif()
  set(cxx_headers)
  foreach(header IN LISTS headers)
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${cxx_headers})
endfunction()

# ccache keeps compiles that use a precompiled header only when told that the
# header's defines and fresh time stamps are expected.
if(CCACHE_PROGRAM AND TESSALOOM_PCH)
  set(tl_ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${tl_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tl_ccache_launcher})
endif()

# lld links the test and benchmark programs, with their debug information,
# several times faster than the default linker.
option(TESSALOOM_LLD "Link with lld when it is installed" ON)
if(TESSALOOM_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TL_HAVE_LLD)
  if(TL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
