# Copies the multi-call stand-in under each DOS name (copies, not links: the scanner's DOS
# layer never follows symbolic links it did not make).
string(REPLACE "," ";" NAMES "${NAMES}")
foreach(n ${NAMES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOOL} ${DIR}/${n}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
