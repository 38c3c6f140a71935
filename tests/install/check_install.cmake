# Installs the build into a fresh prefix and checks what a program of
# someone else's gets from it (check_consumer.cmake).
set(work ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
if(NOT EXISTS ${work}/prefix/bin/mg_prg10)
  message(FATAL_ERROR "mg_prg10 was not installed into bin/")
endif()
set(PREFIX ${work}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/check_consumer.cmake)
