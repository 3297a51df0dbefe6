# The Windows program's own parts: the icon and version information of vk620.exe, and
# how a cross build runs the Windows helper it builds (the user guide's renderer).
# Included from the top CMakeLists.txt once the program's targets exist.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
set(VK620_COMPANY "Brimwell")
set(VK620_PRODUCT "VK620 Cable Mapper")
set(VK620_ICON ${CMAKE_CURRENT_LIST_DIR}/vk620.ico)
set(VK620_RC ${PROJECT_BINARY_DIR}/packaging/windows/vk620.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vk620.rc.in ${VK620_RC} @ONLY)
target_sources(vk620 PRIVATE ${VK620_RC})
# windres reads the icon while compiling the resource script; a new icon rebuilds it.
set_source_files_properties(${VK620_RC} TARGET_DIRECTORY vk620 PROPERTIES OBJECT_DEPENDS ${VK620_ICON})

# In a cross build the renderer is a Windows program: it runs under the emulator
# (wine) with the Qt it was built against, the offscreen platform and the DejaVu fonts
# (Qt's offscreen platform on Windows reads fonts from a folder), in a wine prefix of
# the build's own rather than whatever the builder's environment names (the first
# start makes it, about 15 s). Linux paths are drive Z: under wine.
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The user guide is rendered by a Windows program: install wine (apt-get install wine64 wine)")
  endif()
  set(fonts /usr/share/fonts/truetype/dejavu)
  if(NOT EXISTS ${fonts}/DejaVuSans.ttf)
    message(FATAL_ERROR "The user guide is rendered with the DejaVu fonts: apt-get install fonts-dejavu-core")
  endif()
  get_target_property(qtcore Qt5::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qtbin ${qtcore} DIRECTORY)
  get_filename_component(qtplugins ${qtbin}/../plugins ABSOLUTE)
  set(VK620_TOOL_RUN WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEPATH=Z:${qtbin} QT_PLUGIN_PATH=Z:${qtplugins}
      QT_QPA_FONTDIR=Z:${fonts} ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# What scripts/windows-package needs to know of this build: the version it names the
# installer and the zip with, and the Qt whose DLLs and plugins go beside the program.
get_target_property(qtcore_dll Qt5::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qtprefix ${qtcore_dll}/../.. ABSOLUTE)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/windows/package.txt
  "version=${PROJECT_VERSION}\nqt=${qtprefix}\n")

# The installer installed, run and uninstalled under wine (tests/windows/).
if(VK620_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME windows_installer
    COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/check_installer.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(windows_installer PROPERTIES LABELS windows TIMEOUT 600)
endif()
