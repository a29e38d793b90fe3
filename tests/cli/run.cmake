# Runs lwo-weight as a process and checks its exit status, its output and the files it leaves.
#   TOOL (the tool, after its emulator if any) and ARGS (both |-separated lists), STATUS (expected
#   exit status), OUT / ERR (regexes the stdout / stderr must match, optional), ONE_LINE_ERR (stderr is exactly one line), FILES (|-separated, must exist after),
#   NO_FILES (must not exist after; removed before the run).
include(${CMAKE_CURRENT_LIST_DIR}/check_run.cmake)

string(REPLACE "|" ";" TOOL "${TOOL}")
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" NO_FILES "${NO_FILES}")
foreach(file IN LISTS NO_FILES FILES)
  file(REMOVE "${file}")
endforeach()
execute_process(COMMAND ${TOOL} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failed "")
check_run(STATUS OUT ERR ONE_LINE_ERR)
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    string(APPEND failed "${file} was not written\n")
  endif()
endforeach()
foreach(file IN LISTS NO_FILES)
  if(EXISTS "${file}" OR EXISTS "${file}.partial")
    string(APPEND failed "${file} was written\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "lwo-weight ${ARGS}\n${failed}--- stdout:\n${out}--- stderr:\n${err}")
endif()
