# The library's installation, and the packages. Everything installs in
# components: "tools" (the programs, their manual pages and bash
# completion), "dev" (the public headers, static libraries or the shared
# libraries' link names, the CMake package, bbsdata.pc and bbsdata(3)),
# and in a shared build one component per shared library, named as its
# Debian package (libbbsdata1: the library's name and its SONAME's
# version).
set(BBS_LIBRARIES bbshost bbsdata sharedtext)
set(BBS_DEB_REVISION 1)
set(BBS_DEB_VERSION ${PROJECT_VERSION}-${BBS_DEB_REVISION})
set(BBS_LIBRARY_COMPONENTS "")
foreach(lib ${BBS_LIBRARIES})
  set(component lib${lib}${PROJECT_VERSION_MAJOR})
  if(NOT BUILD_SHARED_LIBS OR WIN32)
    set(component dev)
  else()
    list(APPEND BBS_LIBRARY_COMPONENTS ${component})
  endif()
  install(TARGETS ${lib} EXPORT BbsDataTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${BBS_INCLUDE_SUBDIR})
endforeach()
# A shared library finds the project's libraries it links beside it, for
# a prefix outside the loader's own paths; one that links none (bbshost)
# has no RUNPATH.
if(BUILD_SHARED_LIBS)
  set_target_properties(bbsdata sharedtext PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
# The public headers: those at the top of each library's folder, but for
# a layer's own (*_internal.h, which only its sources include). A host's
# own folder (host/linux, host/windows) holds its sources and what only
# they include.
foreach(folder host bbsdata sharedtext)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "_internal\\.h$")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${BBS_INCLUDE_SUBDIR}/${folder}
    COMPONENT dev)
endforeach()
if(NOT WIN32 AND NOT BUILD_SHARED_LIBS AND CMAKE_STRIP)
  # A stripped install (CPack's, or cmake --install --strip) strips the
  # programs and shared libraries; static libraries keep their symbols but
  # lose their debugging information.
  foreach(lib ${BBS_LIBRARIES})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --enable-deterministic-archives
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${lib}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT dev)
  endforeach()
endif()
install(EXPORT BbsDataTargets NAMESPACE BbsData::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/BbsData COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BbsDataConfig.cmake.in
  ${PROJECT_BINARY_DIR}/BbsDataConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/BbsData)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BbsDataConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/BbsDataConfig.cmake
  ${PROJECT_BINARY_DIR}/BbsDataConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/BbsData COMPONENT dev)
# bbsdata.pc names the prefix relative to its own place, so an installed
# tree may be moved.
file(RELATIVE_PATH BBS_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# The host layer's own link needs (host/CMakeLists.txt): none on Linux.
get_property(BBS_PC_HOST_LIBS GLOBAL PROPERTY BBS_PC_HOST_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/bbsdata.pc.in ${PROJECT_BINARY_DIR}/bbsdata.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bbsdata.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(WIN32)
  # A folder to unpack anywhere: bin/, doc/ (the manual pages), the
  # licence, the README and the pages under docs/ that it links to, the
  # text files with CR LF line ends.
  file(GLOB bbs_doc_pages RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(bbs_dos_texts "")
  foreach(source LICENSE README.md ${bbs_doc_pages})
    set(installed ${source})
    if(source STREQUAL "LICENSE")
      set(installed LICENSE.txt)
    endif()
    set(dos ${PROJECT_BINARY_DIR}/dos-text/${installed})
    add_custom_command(OUTPUT ${dos}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${dos}
        -P ${PROJECT_SOURCE_DIR}/cmake/BbsCrLf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/BbsCrLf.cmake VERBATIM)
    list(APPEND bbs_dos_texts ${dos})
    get_filename_component(folder ${installed} DIRECTORY)
    if(NOT folder)
      set(folder .)
    endif()
    install(FILES ${dos} DESTINATION ${folder} COMPONENT tools)
  endforeach()
  add_custom_target(dos_texts ALL DEPENDS ${bbs_dos_texts})
else()
  # Each package's /usr/share/doc/<package>: the licence as a
  # machine-readable copyright file, and the changelog, compressed.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ignored "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" permission "${licence}")
  string(REGEX REPLACE "\n+$" "" permission "${permission}")
  string(REGEX REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REGEX REPLACE "\n" "\n " permission "${permission}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: marigold-bbs

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${permission}
")
  find_program(BBS_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND ${BBS_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
      > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  set(BBS_DEB_PACKAGE_tools marigold-bbs)
  set(BBS_DEB_PACKAGE_dev marigold-bbs-dev)
  foreach(component tools dev ${BBS_LIBRARY_COMPONENTS})
    if(DEFINED BBS_DEB_PACKAGE_${component})
      set(package ${BBS_DEB_PACKAGE_${component}})
    else()
      set(package ${component})
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    # What lintian says of every package that is not right for these, with
    # the reason above each line.
    set(overrides "# Not uploaded to the Debian archive, so there is no ITP bug to close.
${package}: initial-upload-closes-no-bugs
")
    if(component IN_LIST BBS_LIBRARY_COMPONENTS)
      string(APPEND overrides "# ldconfig runs from the trigger; the scripts stand in for CPack's, which call it.
${package}: maintainer-script-empty [postinst]
# ldconfig runs from the trigger; the scripts stand in for CPack's, which call it.
${package}: maintainer-script-empty [postrm]
")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/debian/overrides/${package} "${overrides}")
    install(FILES ${PROJECT_BINARY_DIR}/debian/overrides/${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endforeach()
endif()

# Debian packages: cpack -G DEB in the build directory makes one package per
# component, by the policy (lintian finds nothing to say on them).
set(CPACK_PACKAGE_NAME marigold-bbs)
set(CPACK_PACKAGE_VENDOR "The MaRiGoLD BBS developers")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one summary
# in front of each package's own description below.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL tools dev ${BBS_LIBRARY_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BBS_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The MaRiGoLD BBS developers <sysop@marigold.invalid>")
# Depends from what the binaries need (dpkg-shlibdeps); the project's own
# libraries are named below, each at this version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME marigold-bbs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME marigold-bbs-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(own_libraries "")
foreach(component ${BBS_LIBRARY_COMPONENTS})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
  # The trigger that runs ldconfig, in place of maintainer scripts that
  # call it (CPack writes those unless the package brings its own).
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  # Each library needs those under it at this version.
  list(JOIN own_libraries ", " below)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${below}")
  list(APPEND own_libraries "${component} (= ${BBS_DEB_VERSION})")
endforeach()
# A shlibs file for each library package: a program built against the
# library needs the same version of it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
if(BUILD_SHARED_LIBS)
  list(JOIN own_libraries ", " own_libraries)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${own_libraries}")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${own_libraries}")
endif()
# Each package its own description: the first line is its summary.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Sysop's purge tool and companion for a multi-node BBS
mg_prg10 marks for deletion the users of three security levels, with a
preview and an undo; mgutil looks at and mends the BBS's data files.
With their manual pages and bash completion.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Data library of a multi-node BBS: development files
Headers, libraries, CMake and pkg-config files and bbsdata(3) of the
library that reads and writes the BBS's shared data files.")
set(CPACK_COMPONENT_LIBBBSHOST${PROJECT_VERSION_MAJOR}_DESCRIPTION "Data library of a multi-node BBS: host layer
The layer under the BBS data library that alone talks to the operating
system: files, region locks, paths and the console.")
set(CPACK_COMPONENT_LIBBBSDATA${PROJECT_VERSION_MAJOR}_DESCRIPTION "Data library of a multi-node BBS: shared data files
Reads and writes the shared data files of a multi-node BBS (users, index,
counters, message headers, who's-online rings) under the region locks
the nodes take.")
set(CPACK_COMPONENT_LIBSHAREDTEXT${PROJECT_VERSION_MAJOR}_DESCRIPTION "Data library of a multi-node BBS: shared text files
Stream operations under whole-file locks and a buffered reader for the
shared text files of a multi-node BBS.")
# The binaries in the packages are stripped; the build tree keeps its own
# with their debugging information.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # cpack -G ZIP: marigold-bbs-<version>-win64.zip of the tools component.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL tools)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  # Everything in one folder of the package's name, as a ZIP is unpacked.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
include(CPack)
