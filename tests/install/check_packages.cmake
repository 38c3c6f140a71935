# Makes the two Debian packages with cpack, checks the files each holds with
# dpkg-deb -c, unpacks the tools package with dpkg-deb -x (nothing is
# installed on the machine) and runs the tools from there.
cmake_minimum_required(VERSION 3.25)
set(work ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
if(NOT DPKG_DEB)
  message(FATAL_ERROR "dpkg-deb is needed for this test")
endif()
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${work}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cpack -G DEB failed: ${rc}\n${out}")
endif()
file(GLOB debs ${work}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "cpack made ${count} packages, not 2: ${debs}")
endif()

# The paths a package holds, one per line, without the leading "./".
function(package_files deb out)
  execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "dpkg-deb -c ${deb} failed")
  endif()
  string(REGEX REPLACE "[^\n]* \\./([^\n]*)" "\\1" listing "${listing}")
  string(REGEX REPLACE " -> [^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

function(expect_files deb)
  package_files(${deb} files)
  foreach(path ${ARGN})
    list(FIND files ${path} at)
    if(at LESS 0)
      message(FATAL_ERROR "${deb} lacks ${path}; it holds:\n${files}")
    endif()
  endforeach()
endfunction()

function(expect_no_files deb pattern)
  package_files(${deb} files)
  list(FILTER files INCLUDE REGEX "${pattern}")
  if(files)
    message(FATAL_ERROR "${deb} should not hold ${files}")
  endif()
endfunction()

file(GLOB tools_deb ${work}/marigold-bbs_*.deb)
file(GLOB dev_deb ${work}/marigold-bbs-dev_*.deb)
if(NOT tools_deb OR NOT dev_deb)
  message(FATAL_ERROR "expected marigold-bbs and marigold-bbs-dev packages: ${debs}")
endif()

set(tools_files usr/share/doc/marigold-bbs/LICENSE)
string(REPLACE "," ";" TOOLS "${TOOLS}")
foreach(tool ${TOOLS})
  list(APPEND tools_files usr/bin/${tool} usr/share/man/man1/${tool}.1
    usr/share/bash-completion/completions/${tool})
endforeach()
set(dev_files
  usr/include/marigold/bbsdata/datafile.h
  usr/include/marigold/bbsdata/data_files.h
  usr/include/marigold/host/host_ops.h
  usr/include/marigold/sharedtext/locked_stream.h
  usr/${LIBDIR}/cmake/BbsData/BbsDataConfig.cmake
  usr/${LIBDIR}/cmake/BbsData/BbsDataTargets.cmake
  usr/${LIBDIR}/pkgconfig/bbsdata.pc
  usr/share/man/man3/bbsdata.3)
if(SHARED)
  foreach(lib bbshost bbsdata sharedtext)
    list(APPEND tools_files usr/${LIBDIR}/lib${lib}.so.1)
    list(APPEND dev_files usr/${LIBDIR}/lib${lib}.so)
  endforeach()
else()
  foreach(lib bbshost bbsdata sharedtext)
    list(APPEND dev_files usr/${LIBDIR}/lib${lib}.a)
  endforeach()
endif()
expect_files(${tools_deb} ${tools_files})
expect_files(${dev_deb} ${dev_files})
expect_no_files(${tools_deb} "^usr/include/|\\.a$|\\.pc$|man3/")
expect_no_files(${dev_deb} "^usr/bin/|man1/")

# The tools, from the unpacked package alone.
set(root ${work}/unpacked)
execute_process(COMMAND ${DPKG_DEB} -x ${tools_deb} ${root} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg-deb -x failed: ${rc}")
endif()
# Each package says what it holds in a summary of its own.
set(summaries "")
foreach(deb ${tools_deb} ${dev_deb})
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Description OUTPUT_VARIABLE description)
  string(REGEX REPLACE "\n.*" "" summary "${description}")
  if(summary STREQUAL "" OR summary IN_LIST summaries)
    message(FATAL_ERROR "${deb} has no summary of its own: '${description}'")
  endif()
  list(APPEND summaries "${summary}")
endforeach()

# The binaries are stripped, and the programs find the package's own
# libraries beside them, wherever it is unpacked.
find_program(READELF readelf REQUIRED)
set(binaries "")
foreach(name ${TOOLS})
  list(APPEND binaries ${root}/usr/bin/${name})
endforeach()
if(SHARED)
  foreach(lib bbshost bbsdata sharedtext)
    list(APPEND binaries ${root}/usr/${LIBDIR}/lib${lib}.so.1)
  endforeach()
endif()
foreach(binary ${binaries})
  execute_process(COMMAND ${READELF} -S ${binary} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(rc OR sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "${binary} is not stripped:\n${sections}")
  endif()
endforeach()
set(programs ${binaries})
list(FILTER programs INCLUDE REGEX "/usr/bin/")
execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${programs}" "-DEXPECT=$ORIGIN/../${LIBDIR}"
  -P ${RUNPATH_CHECK} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the packaged programs' RUNPATH is not $ORIGIN/../${LIBDIR}")
endif()

foreach(name ${TOOLS})
  set(program ${root}/usr/bin/${name})
  execute_process(COMMAND ${program} --version WORKING_DIRECTORY ${work}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${name} ${VERSION}\n$")
    message(FATAL_ERROR "${name} --version from the package gave ${rc}: '${out}' '${err}'")
  endif()
endforeach()
