# What a program of someone else's gets from an installed tree (PREFIX,
# from cmake --install or the unpacked Debian packages): no empty folder;
# each header compiles alone against it; a consumer project builds with
# find_package(BbsData) and with pkg-config against it, and runs on an
# empty home directory (start-up creates the files; no users). Included
# by check_install.cmake and check_packages.cmake, with work, PREFIX,
# SOURCE_DIR, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS, PKG_CONFIG, SHARED and
# LIBDIR set.
file(REMOVE_RECURSE ${work}/home ${work}/headers ${work}/consumer)
file(MAKE_DIRECTORY ${work}/home/MWORK)
# Every folder installed holds something.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${PREFIX}/*)
foreach(folder ${folders})
  if(IS_DIRECTORY ${folder})
    file(GLOB inside ${folder}/*)
    if(NOT inside)
      message(FATAL_ERROR "the empty folder ${folder} was installed")
    endif()
  endif()
endforeach()

# Each installed header compiles on its own, with nothing but the
# installed tree and the standard library, as a packager's check or an
# IDE's index compiles it.
set(include_dir ${PREFIX}/include/marigold)
file(GLOB_RECURSE headers RELATIVE ${include_dir} ${include_dir}/*)
list(LENGTH headers count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} headers were installed: ${headers}")
endif()
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")
foreach(header ${headers})
  if(NOT header MATCHES "^(host|bbsdata|sharedtext)/[a-z0-9_]+\\.h$" OR header MATCHES "_internal\\.h$")
    message(FATAL_ERROR "${header} is installed, and is no public header of a library")
  endif()
  string(MAKE_C_IDENTIFIER ${header} stem)
  file(WRITE ${work}/headers/${stem}.cc "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${extra_flags}
    -fsyntax-only -I${include_dir} ${work}/headers/${stem}.cc
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "the installed ${header} does not compile alone:\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${work}/consumer
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/consumer RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed: ${rc}")
endif()
execute_process(COMMAND ${work}/consumer/consumer .
  WORKING_DIRECTORY ${work}/home RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out STREQUAL "0\n")
  message(FATAL_ERROR "consumer run gave ${rc}, '${out}'")
endif()
if(NOT EXISTS ${work}/home/MWORK/USERS.DAT)
  message(FATAL_ERROR "start-up did not create MWORK/USERS.DAT")
endif()

# Shared libraries carry a versioned SONAME, and the consumer loads the
# library by it.
if(SHARED)
  find_program(READELF readelf REQUIRED)
  foreach(lib bbshost bbsdata sharedtext)
    set(so ${PREFIX}/${LIBDIR}/lib${lib}.so)
    execute_process(COMMAND ${READELF} -d ${so} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(rc OR NOT dynamic MATCHES "Library soname: \\[lib${lib}\\.so\\.1\\]")
      message(FATAL_ERROR "lib${lib}.so has no SONAME lib${lib}.so.1:\n${dynamic}")
    endif()
    if(NOT EXISTS ${so}.1)
      message(FATAL_ERROR "lib${lib}.so.1 was not installed")
    endif()
  endforeach()
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${work}/consumer/consumer
    RESOLVED_DEPENDENCIES_VAR deps DIRECTORIES ${PREFIX}/${LIBDIR})
  list(FILTER deps INCLUDE REGEX "/libbbsdata\\.so\\.1$")
  if(NOT deps)
    message(FATAL_ERROR "the consumer does not load libbbsdata.so.1")
  endif()
endif()

# The same program built with the compiler and pkg-config alone.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed for this test")
endif()
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs bbsdata
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config does not know bbsdata: ${rc}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
execute_process(COMMAND ${CXX_COMPILER} -std=c++20 ${extra_flags}
  ${SOURCE_DIR}/tests/install/consumer/consumer.cc -o ${work}/consumer-pc ${pc_flags}
  -Wl,-rpath,${PREFIX}/${LIBDIR}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer with pkg-config failed: ${rc}")
endif()
file(REMOVE_RECURSE ${work}/home)
file(MAKE_DIRECTORY ${work}/home/MWORK)
execute_process(COMMAND ${work}/consumer-pc .
  WORKING_DIRECTORY ${work}/home RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out STREQUAL "0\n")
  message(FATAL_ERROR "pkg-config consumer run gave ${rc}, '${out}'")
endif()
