# The demo, as `cmake --build build --target demo` runs it and as the test
# of the README's mgutil session sets it up: a fresh demo BBS in DIR, the
# purge run there (it finds its MG_PRG10.CFG in DIR), then its report.
#
#   cmake -DMAKE_DEMO_BBS=<program> -DMG_PRG10=<program> -DDIR=<dir> -P run_demo.cmake
foreach(variable MAKE_DEMO_BBS MG_PRG10 DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_demo.cmake: -D${variable}=... is missing")
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${MAKE_DEMO_BBS} ${DIR} COMMAND_ERROR_IS_FATAL ANY)
# The tool itself moves what the terminal showed into its scrollback.
execute_process(COMMAND ${MG_PRG10} WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "--- ${DIR}/MG_PRG10.LOG ---")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${DIR}/MG_PRG10.LOG)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "")
