# The Windows build (mingw-w64 cross build, tests under wine). Included before the
# folders are added, so that every test target gets the wine launcher as its emulator.
if(NOT WIN32)
  return()
endif()

# Z:\ is wine's drive for the Linux root.
function(vk620_wine_path out path)
  string(REPLACE "/" "\\" native "${path}")
  set(${out} "Z:${native}" PARENT_SCOPE)
endfunction()

get_filename_component(VK620_QT_PREFIX "${Qt5Core_DIR}/../../.." ABSOLUTE)
vk620_wine_path(VK620_WIN_QT_BIN "${VK620_QT_PREFIX}/bin")
vk620_wine_path(VK620_WIN_QT_PLUGINS "${VK620_QT_PREFIX}/plugins")
set(VK620_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
  "The wine prefix the tests run in when WINEPREFIX is not set")
find_program(VK620_WINE NAMES wine64 wine)
if(VK620_WINE)
  configure_file(${PROJECT_SOURCE_DIR}/tests/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
