# Installs the build into a fresh prefix, builds a consumer project with
# find_package(BbsData) against it, and runs the consumer on an empty home
# directory (start-up creates the files; no users).
set(work ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/home/MWORK)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
if(NOT EXISTS ${work}/prefix/bin/mg_prg10)
  message(FATAL_ERROR "mg_prg10 was not installed into bin/")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${work}/consumer
  -DCMAKE_PREFIX_PATH=${work}/prefix -DCMAKE_BUILD_TYPE=Release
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
