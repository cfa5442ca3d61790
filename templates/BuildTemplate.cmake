# cmake -P script: builds one template backup on the embedded engine.
#   TOOL       tillbase-sql
#   WORK_DIR   a scratch data directory (emptied first)
#   DATABASE   the database name inside the backup
#   DATA_NAME  logical name of the data file
#   LOG_NAME   logical name of the log file
#   SCRIPTS    the scripts, separated by "|", run in order with -b
#   OUTPUT     the backup file
foreach(var TOOL WORK_DIR DATABASE DATA_NAME LOG_NAME SCRIPTS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildTemplate: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})

function(run_tool what)
  execute_process(COMMAND ${TOOL} --data ${WORK_DIR}/engine -b ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BuildTemplate: ${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

run_tool("CREATE DATABASE" -Q
  "CREATE DATABASE ${DATABASE} ON PRIMARY (NAME = '${DATA_NAME}', FILENAME = '${WORK_DIR}/${DATABASE}.mdf') LOG ON (NAME = '${LOG_NAME}', FILENAME = '${WORK_DIR}/${DATABASE}.ldf')")

string(REPLACE "|" ";" scripts "${SCRIPTS}")
foreach(script ${scripts})
  get_filename_component(name ${script} NAME)
  run_tool(${name} -d ${DATABASE} -i ${script})
endforeach()

file(REMOVE ${OUTPUT}.tmp)
run_tool("BACKUP DATABASE" -Q "BACKUP DATABASE ${DATABASE} TO DISK = '${OUTPUT}.tmp' WITH INIT")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE_RECURSE ${WORK_DIR})
