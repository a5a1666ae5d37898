# System libraries come from Debian's packages (scripts/setup installs them).
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample libavutil)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Only the tests use OpenSSL directly: their loopback server makes its own certificate.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

# Dear ImGui, prepared and patched by scripts/setup outside the source tree;
# its demo window is never shown, so imgui_demo.cpp is not built.
if(NOT EXISTS "${TESSALOOM_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui sources missing in ${TESSALOOM_IMGUI_DIR}: run scripts/setup")
endif()
add_library(imgui STATIC
  ${TESSALOOM_IMGUI_DIR}/imgui.cpp
  ${TESSALOOM_IMGUI_DIR}/imgui_draw.cpp
  ${TESSALOOM_IMGUI_DIR}/imgui_tables.cpp
  ${TESSALOOM_IMGUI_DIR}/imgui_widgets.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${TESSALOOM_IMGUI_DIR})
target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
# Upstream code, built as it is: its C++20 deprecation warnings are not ours to fix.
target_compile_options(imgui PRIVATE -w)

add_library(imgui_backends STATIC
  ${TESSALOOM_IMGUI_DIR}/backends/imgui_impl_sdl.cpp
  ${TESSALOOM_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(imgui_backends SYSTEM PUBLIC ${TESSALOOM_IMGUI_DIR}/backends)
target_link_libraries(imgui_backends PUBLIC imgui PkgConfig::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(imgui_backends PRIVATE -w)

# The window layer (SDL2 + OpenGL) is kept apart from the plain platform
# layer so that the model below the interface never links a window system.
function(tl_platform_window)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/platform/window/*.cpp")
  if(srcs)
    add_library(tl_platform_window STATIC ${srcs})
    target_include_directories(tl_platform_window PUBLIC ${CMAKE_SOURCE_DIR})
    tl_apply_flags(tl_platform_window)
    tl_unity(tl_platform_window EXCLUDE ${TL_UNITY_ALONE_LIBS})
    target_link_libraries(tl_platform_window PUBLIC tl_platform imgui_backends)
  else()
    add_library(tl_platform_window INTERFACE)
    target_link_libraries(tl_platform_window INTERFACE tl_platform imgui_backends)
  endif()
endfunction()
