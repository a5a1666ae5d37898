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

# Line tables only: backtraces and profiles keep their functions and lines,
# while full debug information made the build tree about 9 GB, most of it in
# the test and benchmark programs. TESSALOOM_FULL_DEBUG=ON for a debugger.
option(TESSALOOM_FULL_DEBUG "Full debug information (variables) in RelWithDebInfo builds" OFF)
if(NOT TESSALOOM_FULL_DEBUG)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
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

# Unity builds: a library's or test program's files are compiled a few at a
# time through generated files that include them, so GoogleTest, the standard
# headers and the inline code they bring are parsed and generated once per
# batch rather than once per file. The generated files name the sources
# relative to the checkout (found through its include path, which ccache
# rewrites relative to CCACHE_BASEDIR), so the compiler cache still serves a
# fresh clone.
option(TESSALOOM_UNITY "Compile the libraries' and test programs' files in batches" ON)
# A batch is one translation unit, so its files must not repeat a file-local
# name (anonymous namespace, static) of another file of their library; a
# file that must keep such a name is listed here and compiled on its own.
# The Pro Tools session writer names the generated donor table, which the donor
# generator (linking tl_protools) must never need: it stays out of the batch
# the generator links.
set(TL_UNITY_ALONE_LIBS protools/PtxSessionWriter.cpp platform/window/PictureOutputWindow.cpp ui/timeline/SceneMenu.cpp ui/timeline/TrackArea.cpp ui/timeline/WeightIntensityLanes.cpp)
set(TESSALOOM_UNITY_BATCH 8 CACHE STRING "Files per batch of a unity build")

# Compiles target's C++ files in batches of TESSALOOM_UNITY_BATCH. Files
# with compile options of their own, files outside the checkout and the
# files named after EXCLUDE (paths relative to the checkout) stay on their own.
function(tl_unity target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  if(NOT TESSALOOM_UNITY OR TESSALOOM_UNITY_BATCH LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batchable)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    get_source_file_property(own_options "${src}" COMPILE_OPTIONS)
    if(rel MATCHES "^\\.\\./" OR own_options OR rel IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    list(APPEND batchable "${rel}")
  endforeach()
  list(SORT batchable)
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  set(unity_files)
  set(content "")
  set(in_batch 0)
  set(index 0)
  foreach(rel IN LISTS batchable)
    string(APPEND content "#include \"${rel}\"\n")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/${rel}" PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL TESSALOOM_UNITY_BATCH)
      set(file "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
      list(APPEND unity_files "${file}")
      set(content "")
      set(in_batch 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
    list(APPEND unity_files "${file}")
  endif()
  target_sources(${target} PRIVATE ${unity_files})
endfunction()
