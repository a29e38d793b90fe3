# What a run of lwo-weight must show, shared by run.cmake and slips.cmake. The caller holds the
# run's `status`, `out` and `err`; the expectations are passed by the names of the variables that
# hold them, so that regexes reach the checks unexpanded.
#   check_run(<expected status> <stdout regex> <stderr regex> <one line>): appends to the caller's
#   `failed` every way the run differs: its exit status, stdout or stderr not matching the regex
#   (where the variable is defined), and, where <one line> holds true, stderr not being exactly one
#   "lwo-weight: ..." line.
function(check_run status_name out_name err_name one_line_name)
  set(text "${failed}")
  if(NOT status STREQUAL "${${status_name}}")
    string(APPEND text "exit status ${status}, expected ${${status_name}}\n")
  endif()
  if(DEFINED ${out_name} AND NOT out MATCHES "${${out_name}}")
    string(APPEND text "stdout does not match '${${out_name}}'\n")
  endif()
  if(DEFINED ${err_name} AND NOT err MATCHES "${${err_name}}")
    string(APPEND text "stderr does not match '${${err_name}}'\n")
  endif()
  if(${one_line_name})
    string(REGEX MATCHALL "\n" newlines "${err}")
    list(LENGTH newlines count)
    if(NOT count EQUAL 1 OR NOT err MATCHES "^lwo-weight: [^\n]+\n$")
      string(APPEND text "stderr is not one 'lwo-weight: ...' line\n")
    endif()
  endif()
  set(failed "${text}" PARENT_SCOPE)
endfunction()
