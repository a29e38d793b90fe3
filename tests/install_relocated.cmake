# Installs the build into a fresh prefix, moves the prefix elsewhere and runs the lwo-weight found
# there: it must load the module installed beside it, from wherever the prefix now is, and not the
# one in the build tree; LWO_WEIGHT_MODULE still overrides it.
#   BUILD_DIR, WORK (a folder of this test's own), BINDIR and MODULE_DIR (the install places,
#   relative to the prefix), BUILT_MODULE, EXAMPLES
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK}/installed"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()
file(RENAME "${WORK}/installed" "${WORK}/moved")
set(prefix "${WORK}/moved")
set(tool "${prefix}/${BINDIR}/lwo-weight")

# Runs the moved tool; the status and output land in run_status and run_out.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(run_status "${status}" PARENT_SCOPE)
  set(run_out "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect what regex)
  if(NOT run_status EQUAL 0 OR NOT run_out MATCHES "${regex}")
    message(FATAL_ERROR "${what}: status ${run_status}, output not matching '${regex}':\n${run_out}")
  endif()
endfunction()

# Plain text inside a regular expression.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" installed_module "${prefix}/${MODULE_DIR}/")

run("${tool}" module)
expect("lwo-weight module, moved" "module: ${installed_module}[^\n]*\ninterface version: 0x103000\n")
run("${tool}" info "${EXAMPLES}/plane.lwo")
expect("lwo-weight info, moved" "2 layers.*WeightMap Ridge: 1089 entries")

string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" built_module "${BUILT_MODULE}")
run("${CMAKE_COMMAND}" -E env "LWO_WEIGHT_MODULE=${BUILT_MODULE}" "${tool}" module)
expect("lwo-weight module with LWO_WEIGHT_MODULE" "module: ${built_module}\n")

# Without its installed module the tool fails and names where the module should be, rather than
# running one from the build tree.
file(GLOB modules "${prefix}/${MODULE_DIR}/*")
file(REMOVE ${modules})
run("${tool}" module)
if(run_status EQUAL 0 OR NOT run_out MATCHES "cannot load the module ${installed_module}")
  message(FATAL_ERROR "without its module: status ${run_status}:\n${run_out}")
endif()
message(STATUS "the moved lwo-weight ran the module installed beside it")
