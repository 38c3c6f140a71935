# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers, which have std::thread and std::mutex):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tests run under wine64 (cmake/BbsWindows.cmake sets that up).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BBS_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER ${BBS_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER ${BBS_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${BBS_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree only: the system's own
# include folder holds Linux headers that break a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${BBS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables that import only KERNEL32 and msvcrt: no libwinpthread-1.dll,
# libstdc++-6.dll or libgcc_s beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
