# The Windows program's own parts: the icon and version information of vk620.exe, what
# the packaging script needs to know of the build, and the installer's test.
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
  # The longest of the Windows tests: started first.
  set_tests_properties(windows_installer PROPERTIES LABELS windows TIMEOUT 600 COST 100)
endif()
