# The library's installation, and the packages. Everything installs in
# one of two components: "tools" (the programs, their manual
# pages and bash completion, and the shared libraries when built shared)
# and "dev" (headers, static libraries or the shared libraries' link names,
# the CMake package, bbsdata.pc and bbsdata(3)).
install(TARGETS bbshost bbsdata sharedtext EXPORT BbsDataTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tools NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${BBS_INCLUDE_SUBDIR})
foreach(folder host bbsdata sharedtext)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${BBS_INCLUDE_SUBDIR}
    COMPONENT dev FILES_MATCHING PATTERN "*.h")
endforeach()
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
  # A folder to unpack anywhere: bin/, doc/, the licence and the README.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME LICENSE.txt DESTINATION . COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT tools)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marigold-bbs COMPONENT tools)
endif()

# Debian packages: cpack -G DEB in the build directory makes one package per
# component.
set(CPACK_PACKAGE_NAME marigold-bbs)
set(CPACK_PACKAGE_VENDOR "The MaRiGoLD BBS developers")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one summary
# in front of each package's own description below.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The MaRiGoLD BBS developers <sysop@marigold.invalid>")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME marigold-bbs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME marigold-bbs-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
if(BUILD_SHARED_LIBS)
  # The link names need the shared libraries of the tools package.
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "marigold-bbs (= ${PROJECT_VERSION})")
endif()
# Each package its own description: the first line is its summary.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Sysop's purge tool and companion for a multi-node BBS
mg_prg10 marks for deletion the users of three security levels, with a
preview and an undo; mgutil looks at and mends the BBS's data files.
With their manual pages and bash completion.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Data library of a multi-node BBS: development files
Headers, libraries, CMake and pkg-config files and bbsdata(3) of the
library that reads and writes the BBS's shared data files.")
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
endif()
include(CPack)
