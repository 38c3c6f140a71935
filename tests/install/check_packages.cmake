# Makes the Debian packages with cpack (the tools and -dev packages, and in
# a shared build one package per library), checks the files and fields
# each holds with dpkg-deb, unpacks them with dpkg-deb -x (nothing is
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
set(libraries bbshost bbsdata sharedtext)
set(library_packages "")
if(SHARED)
  foreach(lib ${libraries})
    list(APPEND library_packages lib${lib}1)
  endforeach()
endif()
file(GLOB debs ${work}/*.deb)
list(LENGTH debs count)
list(LENGTH library_packages expected)
math(EXPR expected "${expected} + 2")
if(NOT count EQUAL expected)
  message(FATAL_ERROR "cpack made ${count} packages, not ${expected}: ${debs}")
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

# Every folder a package holds holds something: a file, or a folder that
# does.
function(expect_no_empty_folders deb)
  package_files(${deb} entries)
  foreach(entry ${entries})
    if(entry MATCHES "/$")
      set(held FALSE)
      foreach(other ${entries})
        string(LENGTH "${entry}" length)
        string(SUBSTRING "${other}" 0 ${length} start)
        if(NOT other STREQUAL entry AND start STREQUAL entry)
          set(held TRUE)
          break()
        endif()
      endforeach()
      if(NOT held)
        message(FATAL_ERROR "${deb} holds the empty folder ${entry}")
      endif()
    endif()
  endforeach()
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

# Each package's documentation folder: the copyright file, machine-readable,
# and the changelog, compressed, whose latest entry is the package's
# version (a Debian revision after the project's).
function(doc_files package out)
  set(${out} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.Debian.gz
    PARENT_SCOPE)
endfunction()
doc_files(marigold-bbs tools_files)
string(REPLACE "," ";" TOOLS "${TOOLS}")
foreach(tool ${TOOLS})
  list(APPEND tools_files usr/bin/${tool} usr/share/man/man1/${tool}.1.gz
    usr/share/bash-completion/completions/${tool})
endforeach()
doc_files(marigold-bbs-dev dev_files)
list(APPEND dev_files
  usr/include/marigold/bbsdata/datafile.h
  usr/include/marigold/bbsdata/data_files.h
  usr/include/marigold/host/host_ops.h
  usr/include/marigold/sharedtext/locked_stream.h
  usr/${LIBDIR}/cmake/BbsData/BbsDataConfig.cmake
  usr/${LIBDIR}/cmake/BbsData/BbsDataTargets.cmake
  usr/${LIBDIR}/pkgconfig/bbsdata.pc
  usr/share/man/man3/bbsdata.3.gz)
if(SHARED)
  foreach(lib ${libraries})
    list(APPEND dev_files usr/${LIBDIR}/lib${lib}.so)
  endforeach()
else()
  foreach(lib ${libraries})
    list(APPEND dev_files usr/${LIBDIR}/lib${lib}.a)
  endforeach()
endif()
expect_files(${tools_deb} ${tools_files})
expect_files(${dev_deb} ${dev_files})
expect_no_files(${tools_deb} "^usr/include/|\\.a$|\\.so|\\.pc$|man3/")
# Only the public headers, each of its library's folder: no host's own.
expect_no_files(${dev_deb} "^usr/bin/|man1/|\\.so\\.|^usr/include/marigold/host/[^/]+/")
set(library_debs "")
foreach(lib ${libraries})
  if(SHARED)
    file(GLOB lib_deb ${work}/lib${lib}1_*.deb)
    doc_files(lib${lib}1 lib_files)
    expect_files(${lib_deb} ${lib_files} usr/${LIBDIR}/lib${lib}.so.1)
    expect_no_files(${lib_deb} "^usr/bin/|^usr/include/|^usr/share/man/|\\.so$")
    list(APPEND library_debs ${lib_deb})
    # Its shlibs (programs built against it need this version) and the
    # trigger that runs ldconfig.
    execute_process(COMMAND ${DPKG_DEB} --info ${lib_deb} shlibs OUTPUT_VARIABLE shlibs)
    execute_process(COMMAND ${DPKG_DEB} --info ${lib_deb} triggers OUTPUT_VARIABLE triggers)
    if(NOT shlibs MATCHES "^lib${lib} 1 lib${lib}1 \\(= ${VERSION}-[0-9]+\\)\n$")
      message(FATAL_ERROR "lib${lib}1's shlibs: '${shlibs}'")
    endif()
    if(NOT triggers MATCHES "^activate-noawait ldconfig\n$")
      message(FATAL_ERROR "lib${lib}1's triggers: '${triggers}'")
    endif()
  endif()
endforeach()
set(all_debs ${tools_deb} ${dev_deb} ${library_debs})
foreach(deb ${all_debs})
  expect_no_empty_folders(${deb})
endforeach()

# The versions, the Depends, the copyright file and the changelog.
execute_process(COMMAND ${DPKG_DEB} -f ${tools_deb} Version OUTPUT_VARIABLE deb_version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT deb_version MATCHES "^${VERSION}-[0-9]+$")
  message(FATAL_ERROR "the package's version '${deb_version}' is not ${VERSION} with a Debian revision")
endif()
# The C and C++ run-times at the versions the binaries need, as
# dpkg-shlibdeps finds them.
execute_process(COMMAND ${DPKG_DEB} -f ${tools_deb} Depends OUTPUT_VARIABLE depends)
foreach(runtime libc6 libgcc-s1 libstdc\\+\\+6)
  if(NOT depends MATCHES "(^|, )${runtime} \\(>= [0-9.]+\\)")
    message(FATAL_ERROR "the tools' Depends name no version of ${runtime}: '${depends}'")
  endif()
endforeach()
foreach(package ${library_packages})
  if(NOT depends MATCHES "(^|, )${package} \\(= ${deb_version}\\)")
    message(FATAL_ERROR "the tools' Depends lack ${package} (= ${deb_version}): '${depends}'")
  endif()
endforeach()

# The tools, from the unpacked packages alone.
set(root ${work}/unpacked)
foreach(deb ${all_debs})
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${root} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed: ${rc}")
  endif()
endforeach()
foreach(package marigold-bbs marigold-bbs-dev ${library_packages})
  file(READ ${root}/usr/share/doc/${package}/copyright copyright)
  if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     OR NOT copyright MATCHES "\nLicense: Expat\n")
    message(FATAL_ERROR "${package}'s copyright file is not machine-readable:\n${copyright}")
  endif()
  execute_process(COMMAND gzip -dc ${root}/usr/share/doc/${package}/changelog.Debian.gz
    OUTPUT_VARIABLE changelog RESULT_VARIABLE rc)
  if(rc OR NOT changelog MATCHES "^marigold-bbs \\(${deb_version}\\) ")
    message(FATAL_ERROR "${package}'s changelog does not start at ${deb_version}:\n${changelog}")
  endif()
endforeach()
# Each package says what it holds in a summary of its own.
set(summaries "")
foreach(deb ${all_debs})
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Description OUTPUT_VARIABLE description)
  string(REGEX REPLACE "\n.*" "" summary "${description}")
  if(summary STREQUAL "" OR summary IN_LIST summaries)
    message(FATAL_ERROR "${deb} has no summary of its own: '${description}'")
  endif()
  list(APPEND summaries "${summary}")
endforeach()

# The binaries are stripped (static libraries of their debugging
# information only), and a program or library that links a library of the
# project finds it beside itself, wherever the packages are unpacked; one
# that links none has no RUNPATH.
find_program(READELF readelf REQUIRED)
set(binaries "")
foreach(name ${TOOLS})
  list(APPEND binaries ${root}/usr/bin/${name})
endforeach()
foreach(lib ${libraries})
  if(SHARED)
    list(APPEND binaries ${root}/usr/${LIBDIR}/lib${lib}.so.1)
  else()
    execute_process(COMMAND ${READELF} -S ${root}/usr/${LIBDIR}/lib${lib}.a
      OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
    if(rc OR sections MATCHES "\\.debug_" OR NOT sections MATCHES "\\.symtab")
      message(FATAL_ERROR "lib${lib}.a is not stripped of its debugging information alone")
    endif()
  endif()
endforeach()
foreach(binary ${binaries})
  execute_process(COMMAND ${READELF} -S ${binary} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(rc OR sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "${binary} is not stripped:\n${sections}")
  endif()
endforeach()
set(programs ${binaries})
list(FILTER programs INCLUDE REGEX "/usr/bin/")
function(expect_runpath expect)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${ARGN}" "-DEXPECT=${expect}"
    -P ${RUNPATH_CHECK} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "the RUNPATH of ${ARGN} is not [${expect}]")
  endif()
endfunction()
if(SHARED)
  expect_runpath("$ORIGIN/../${LIBDIR}" ${programs})
  expect_runpath("" ${root}/usr/${LIBDIR}/libbbshost.so.1)
  expect_runpath("$ORIGIN" ${root}/usr/${LIBDIR}/libbbsdata.so.1 ${root}/usr/${LIBDIR}/libsharedtext.so.1)
else()
  expect_runpath("" ${programs})
endif()

foreach(name ${TOOLS})
  set(program ${root}/usr/bin/${name})
  execute_process(COMMAND ${program} --version WORKING_DIRECTORY ${work}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${name} ${VERSION}\n$")
    message(FATAL_ERROR "${name} --version from the package gave ${rc}: '${out}' '${err}'")
  endif()
endforeach()

# The -dev package, with the library packages, serves a program of
# someone else's as an installed tree does.
set(PREFIX ${root}/usr)
include(${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
