# tavdbf built for the build machine, to make the program folder's table in
# Windows builds. It is the native-release build of this source tree (the
# preset's own settings), so a machine that builds that preset builds it once.
include(ExternalProject)
set(_host_dir ${CMAKE_SOURCE_DIR}/build/native-release)
set(TAV_HOST_TAVDBF ${_host_dir}/src/cli/tavdbf)
if(NOT TARGET host_tavdbf)
  ExternalProject_Add(host_tavdbf
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${_host_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTAV_WERROR=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
               -DTAV_BENCH=ON -DTAV_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_host_dir} --target tavdbf
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${TAV_HOST_TAVDBF}
    INSTALL_COMMAND "")
endif()
