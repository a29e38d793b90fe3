# Makes the build's package with CPack and checks what a user unpacks: exactly the expected
# files under one folder named after the package, an install note taken from the README and the
# licence. The unpacked folder stays in WORK for the tests that check the packaged module itself.
#   BUILD_DIR, CPACK, PACKAGE (file name without extension), EXTENSION, WORK, FILES (|-separated,
#   relative to the package's folder), TOOL (relative path of lwo-weight in it, or empty), EMULATOR
#   (|-separated, what runs it in a cross build), PYTHON and PYTHON_DIR (the interpreter and the
#   packaged Python module's folder, or empty), PYTHON_PRELOAD (the sanitizer runtimes an
#   instrumented module needs loaded first, or empty), VERSION
set(archive "${BUILD_DIR}/packages/${PACKAGE}${EXTENSION}")
file(REMOVE "${archive}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS "${archive}")
  message(FATAL_ERROR "cpack did not make ${archive} (status ${status}):\n${out}${err}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${archive}" RESULT_VARIABLE status OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${archive}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" found "${listing}")
list(FILTER found EXCLUDE REGEX "/$")  # the folders
string(REPLACE "|" ";" expected "${FILES}")
list(TRANSFORM expected PREPEND "${PACKAGE}/")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${archive} holds\n  ${found}\nexpected\n  ${expected}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${archive}")
endif()
set(unpacked "${WORK}/${PACKAGE}")

# The documents sit beside each other wherever the package puts them.
foreach(file IN LISTS expected)
  if(file MATCHES "README.txt$")
    file(READ "${WORK}/${file}" note)
  elseif(file MATCHES "LICENSE.txt$")
    file(READ "${WORK}/${file}" licence)
  endif()
endforeach()
if(NOT note MATCHES "lwo_weight_64bit.tvx" OR NOT note MATCHES "## Install" OR note MATCHES "<!--|!\\[")
  message(FATAL_ERROR "the install note is not the README's part for users:\n${note}")
endif()
if(NOT licence MATCHES "^MIT License" OR NOT licence MATCHES "Copyright \\(c\\) [0-9]+ the lwo_weight authors")
  message(FATAL_ERROR "LICENSE.txt is not the MIT licence of the lwo_weight authors:\n${licence}")
endif()

# The packaged tool runs the packaged module (on Windows the one beside it, under wine on drive Z:).
if(TOOL)
  string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
  set(module_folder "${unpacked}/")
  if(EMULATOR)
    string(REPLACE "/" "\\" module_folder "Z:${module_folder}")
  endif()
  execute_process(COMMAND ${EMULATOR} "${unpacked}/${TOOL}" module RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(FIND "${out}" "module: ${module_folder}" at)
  if(NOT status EQUAL 0 OR NOT at EQUAL 0)
    message(FATAL_ERROR "the packaged lwo-weight did not run the packaged module (status ${status}):\n${out}${err}")
  endif()
endif()
# The packaged Python module imports from its folder alone and carries the project's version.
if(PYTHON)
  set(preload "")
  if(PYTHON_PRELOAD)
    set(preload "LD_PRELOAD=${PYTHON_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${unpacked}/${PYTHON_DIR}" ${preload} ${PYTHON} -c
                          "import lwo_weight; print(lwo_weight.__version__, lwo_weight.__file__)"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${VERSION} ${unpacked}/${PYTHON_DIR}/")
    message(FATAL_ERROR "the packaged Python module did not import as version ${VERSION} (status ${status}):\n${out}${err}")
  endif()
endif()
message(STATUS "${PACKAGE}${EXTENSION}: ${found}")
