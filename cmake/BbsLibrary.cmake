# bbs_folder_library(NAME [STATIC])
#
# Adds the library of the calling folder from every .cc in it (a
# header-only library while the folder has none): static, or shared with a
# versioned SONAME when BUILD_SHARED_LIBS is on. STATIC keeps a library
# that is not installed (the programs' own) static either way. Sources
# include one another from the top of the tree ("host/host_ops.h"). Sets
# BBS_FOLDER_SCOPE in the caller to the scope its links take (PUBLIC, or
# INTERFACE for a header-only library).
function(bbs_folder_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${name} ${ARGN} ${sources})
    # Installed, each finds the others beside it, wherever the tree is
    # (RUNPATH $ORIGIN, for a library that links another of the project's:
    # see BbsPackaging.cmake). The build tree has the same layout (shared
    # libraries in its lib/, the programs in its bin/), so everything is
    # built as installed: CMake would otherwise pad the build RUNPATH with
    # ':' to make room for the installed one, and an empty entry is the
    # current directory to the loader.
    set_target_properties(${name} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      BUILD_WITH_INSTALL_RPATH ON
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${BBS_INCLUDE_SUBDIR}>)
  add_library(BbsData::${name} ALIAS ${name})
  set(BBS_FOLDER_SCOPE ${scope} PARENT_SCOPE)
endfunction()

# bbs_program(LIBRARY PROGRAM)
#
# A program's folder: every .cc but main.cc as the static library LIBRARY
# (for the tests and benchmarks), and main.cc as PROGRAM on it. Installed
# programs of a shared build find the shared libraries in ../LIBDIR, also
# in a package unpacked anywhere; those of a static build link no library
# of the project and have no RUNPATH.
function(bbs_program name program)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  add_executable(${program} main.cc)
  target_link_libraries(${program} PRIVATE ${name})
  set_target_properties(${program} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}
    # Built as installed (see bbs_folder_library): the shared libraries are
    # in the build tree's LIBDIR.
    BUILD_WITH_INSTALL_RPATH ON)
  if(BUILD_SHARED_LIBS)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()
