# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread
# needs them). Qt comes from CMAKE_PREFIX_PATH (the unpacked Windows Qt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VK620_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VK620_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VK620_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VK620_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VK620_MINGW_PREFIX})
# Host tools (moc, uic, rcc) run here; libraries and headers come from the target side.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Tests and helpers built here run under wine.
find_program(VK620_WINE NAMES wine64 wine)
if(VK620_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VK620_WINE})
endif()
