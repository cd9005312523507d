# The Win32 cross build of the unit test programs: the same 32-bit target, with the
# mingw-w64 compilers of the POSIX thread model, whose C++ library has the std::mutex
# and std::condition_variable that GoogleTest needs (GCC 12's Win32 thread model has
# neither). The plug-in that users get is built with the default compilers
# (mingw-i686.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
