# 64-bit Windows: runs the Windows test suites under wine64 on machines that
# cannot execute 32-bit code.
set(TAV_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
