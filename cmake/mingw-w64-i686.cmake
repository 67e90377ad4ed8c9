# Cross-building the 32-bit Windows DLL (for 32-bit hosts, which cannot load a 64-bit in-process
# server) on Debian with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
