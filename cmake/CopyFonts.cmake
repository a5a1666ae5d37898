# Copies the interface's fonts that exist into the Fonts folder beside the
# program: Roboto from Debian's fonts-roboto-unhinted, the icon and logo fonts
# from out/_deps/fonts (scripts/fetch-fonts). A missing file is left out; the
# interface does without it.
#   cmake -DDEPS_FONTS=... -DDEST=... -P CopyFonts.cmake
set(roboto_dir /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF)
set(sources
  ${roboto_dir}/Roboto-Regular.ttf ${roboto_dir}/Roboto-Medium.ttf ${roboto_dir}/Roboto-Bold.ttf
  ${DEPS_FONTS}/fa-solid-900.ttf ${DEPS_FONTS}/qx_logo.ttf)
file(MAKE_DIRECTORY ${DEST})
foreach(src IN LISTS sources)
  if(EXISTS ${src})
    get_filename_component(name ${src} NAME)
    file(COPY_FILE ${src} ${DEST}/${name} ONLY_IF_DIFFERENT)
  endif()
endforeach()
