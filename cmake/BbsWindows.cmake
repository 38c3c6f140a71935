# What a Windows build adds to the project: the header-only dependencies,
# the tests' emulator and its wine prefix. Included from the top-level
# CMakeLists.txt when building for Windows (cmake/mingw-w64.cmake).

# CLI11 and nlohmann-json are header-only. Their Debian CMake packages put
# the whole system include folder on the include path, whose Linux headers
# break a Windows build; a private folder of links to their two include
# folders gives just them.
set(BBS_HEADER_ROOT /usr/include CACHE PATH "Where CLI/ and nlohmann/ are")
set(BBS_PRIVATE_INCLUDE ${CMAKE_BINARY_DIR}/private-include)
file(MAKE_DIRECTORY ${BBS_PRIVATE_INCLUDE})
foreach(dir CLI nlohmann)
  if(NOT EXISTS ${BBS_HEADER_ROOT}/${dir})
    message(FATAL_ERROR "${BBS_HEADER_ROOT}/${dir} is missing (libcli11-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK ${BBS_HEADER_ROOT}/${dir} ${BBS_PRIVATE_INCLUDE}/${dir} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${BBS_PRIVATE_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${BBS_PRIVATE_INCLUDE})

# Windows 7 and later: the console and file calls the host layer uses.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  __USE_MINGW_ANSI_STDIO=1 _FILE_OFFSET_BITS=64)

# GCC checks the format of a function declared format(printf) against the
# printf of msvcrt, which lacks %zu and %lld; this build's printf family is
# mingw-w64's own C99 one (__USE_MINGW_ANSI_STDIO), which has them. The
# Linux build checks every format.
add_compile_options(-Wno-format)

# The tests run under wine64 with a prefix of their own in the build tree,
# made by the build (a prefix made during test discovery would time it out).
# A build without the tests (the ZIP's) needs neither.
if(CMAKE_CROSSCOMPILING AND BBS_BUILD_TESTS)
  find_program(BBS_WINE64 wine64 PATHS /usr/lib/wine /usr/lib64/wine)
  find_program(BBS_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine)
  set(BBS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  if(BBS_WINE64)
    set(BBS_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
    file(WRITE ${BBS_WINE_RUN}
      "#!/bin/sh\n"
      "# Runs a Windows program of this build under wine64 in the build's prefix.\n"
      "export WINEPREFIX='${BBS_WINEPREFIX}' WINEDEBUG=\${WINEDEBUG:--all}\n"
      "# One wine server for a run of tests, kept 30 s past its last program:\n"
      "# a program started while a server ends may fail to start at all.\n"
      "# The first program of a new server starts the prefix's services\n"
      "# (services.exe, winedevice.exe, rpcss.exe, ...), which keep that\n"
      "# program's standard streams open for as long as they run: a test's\n"
      "# pipe would stay open past its program, and the test wait for it. So\n"
      "# the runner that starts the server starts them first, with none of\n"
      "# its streams, while the others wait on the lock (which no wine\n"
      "# process inherits).\n"
      "exec 9>'${BBS_WINEPREFIX}.lock'\n"
      "flock 9\n"
      "if '${BBS_WINESERVER}' -p30 </dev/null >/dev/null 2>&1 9>&-; then\n"
      "  '${BBS_WINE64}' cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true\n"
      "fi\n"
      "exec 9>&-\n"
      "exec '${BBS_WINE64}' \"$@\"\n")
    file(CHMOD ${BBS_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_WINE_RUN})
    add_custom_command(OUTPUT ${BBS_WINEPREFIX}/system.reg
      COMMAND ${BBS_WINE_RUN} wineboot --init
      COMMENT "Making the wine prefix for the tests"
      VERBATIM)
    add_custom_target(wineprefix ALL DEPENDS ${BBS_WINEPREFIX}/system.reg)
  else()
    message(WARNING "wine64 not found: the Windows tests cannot run here")
  endif()
endif()
