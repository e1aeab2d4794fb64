# The shipped build: 32-bit Windows. Floating point goes through SSE2 (every
# CPU that runs a supported Windows has it), so doubles are evaluated as
# doubles and not with the x87's excess precision.
set(TAV_MINGW_ARCH i686)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
