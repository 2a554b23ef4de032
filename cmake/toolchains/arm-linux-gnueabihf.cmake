# The board: 32-bit ARM Linux with hard float (the on-board computer). Debian's cross compiler
# (g++-arm-linux-gnueabihf) builds for it. The board's libraries (libgpiod, libgps, libxxhash)
# come from its sysroot: set RUZA_BOARD_SYSROOT to the board's root file system; without one,
# only header-only packages are found and the configuration can be checked, not linked.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(RUZA_CROSS_PREFIX arm-linux-gnueabihf- CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER ${RUZA_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${RUZA_CROSS_PREFIX}g++)

set(RUZA_BOARD_SYSROOT "$ENV{RUZA_BOARD_SYSROOT}" CACHE PATH "The board's root file system")
if(RUZA_BOARD_SYSROOT)
  set(CMAKE_SYSROOT ${RUZA_BOARD_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${RUZA_BOARD_SYSROOT})
endif()
# Programs run on this machine; libraries and headers are the board's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages (nlohmann-json) are the same for every architecture.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
