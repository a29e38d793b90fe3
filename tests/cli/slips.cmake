# Slips and hostile command lines, each run in a fresh folder of files: its exit status, its one
# line on stderr, and every file of the folder (type, permission bits, bytes, link target) as before
# but for the files the case says it writes. TMPDIR points into the folder too, so nothing the tool
# leaves there (a copy of the module, a temporary) goes unseen.
#   TOOL, EXAMPLES (the bundled examples), BAD (the folder of make_examples --bad), WORK.
cmake_minimum_required(VERSION 3.25)
string(ASCII 233 e_acute)  # Latin-1, not UTF-8
string(ASCII 27 escape)
include(${CMAKE_CURRENT_LIST_DIR}/check_run.cmake)

# Lists every entry under dir, one line each: name, type, permission bits, and the SHA-256 of a
# file (left out for the files in changed) or the target of a link.
function(snapshot dir changed out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT entries)
  set(text "")
  foreach(entry IN LISTS entries)
    set(path ${dir}/${entry})
    if(IS_SYMLINK ${path})
      file(READ_SYMLINK ${path} target)
      string(APPEND text "${entry} link ${target}\n")
      continue()
    endif()
    execute_process(COMMAND stat -c "%F %a" ${path} OUTPUT_VARIABLE type OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(hash "")
    if(type MATCHES "^regular" AND NOT entry IN_LIST changed)
      file(SHA256 ${path} hash)
    endif()
    string(APPEND text "${entry} ${type} ${hash}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
set(cases 0)
set(skipped "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(root OFF)
if(uid STREQUAL "0")
  set(root ON)
endif()

# Root may write what the permission bits forbid: the cases about them run as the user nobody then,
# where that user can run the built tool at all.
find_program(SETPRIV setpriv)
set(nobody_runs OFF)
set(as_nobody "")
if(root AND SETPRIV)
  execute_process(COMMAND ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups ${TOOL} --version
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(nobody_runs ON)
    set(as_nobody ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)
  endif()
endif()

# slip(name STATUS n [ERR regex] [OUT regex] [WRITES files...] [CREATES files...] [SETUP command]
#      [AS_USER] [NOT_ONE_LINE] (ARGS ... | SHELL script))
# (No "[" in arguments: CMake keeps what follows one in the same list element.)
# WRITES: files whose bytes may change (their type and permission bits may not); CREATES: files
# that must appear. Relative paths in ARGS are inside the case's folder. SETUP: a shell command run
# in the folder before it is looked at. SHELL: a bash script run instead of the tool, which it finds
# in $TOOL (for redirections). AS_USER: run as a user other than root. NOT_ONE_LINE: a failure may
# say more than one line (the summary goes to stderr when standard output is an output).
function(slip name)
  cmake_parse_arguments(C "AS_USER;NOT_ONE_LINE" "STATUS;ERR;OUT;SETUP;SHELL" "ARGS;WRITES;CREATES" ${ARGN})
  if(C_AS_USER AND root AND NOT nobody_runs)
    set(skipped "${skipped} ${name}" PARENT_SCOPE)
    return()
  endif()
  math(EXPR count "${cases} + 1")
  set(cases ${count} PARENT_SCOPE)
  set(dir ${WORK}/${name})
  if(EXISTS ${dir})
    execute_process(COMMAND chmod -R u+rwx ${dir})
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/folder ${dir}/tmp)
  file(COPY ${EXAMPLES}/plane.lwo ${EXAMPLES}/sphere.lwo ${BAD}/odd_names.lwo DESTINATION ${dir})
  file(RENAME ${dir}/plane.lwo ${dir}/p.lwo)
  file(RENAME ${dir}/sphere.lwo ${dir}/s.lwo)
  # An input named like the old fixed temporary of an output; links to an input and to a CSV; a
  # file with a colon in its name.
  file(COPY_FILE ${dir}/s.lwo ${dir}/t.lwo.partial)
  file(COPY_FILE ${dir}/s.lwo ${dir}/take:1)
  file(CREATE_LINK s.lwo ${dir}/s_link.lwo SYMBOLIC)
  file(WRITE ${dir}/kept.csv "kept\n")
  file(CHMOD ${dir}/kept.csv PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  file(CREATE_LINK kept.csv ${dir}/csv_link.csv SYMBOLIC)
  execute_process(COMMAND mkfifo ${dir}/pipe)
  # The folder the module was once copied into, made beforehand: it must be neither used nor needed.
  file(MAKE_DIRECTORY ${dir}/tmp/lwo_weight_refhost)
  file(WRITE ${dir}/tmp/lwo_weight_refhost/planted "planted\n")
  if(DEFINED C_SETUP)
    execute_process(COMMAND sh -c "${C_SETUP}" WORKING_DIRECTORY ${dir} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      string(APPEND failures "== ${name}: the setup failed: ${C_SETUP}\n")
      set(failures "${failures}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(as "")
  if(C_AS_USER AND root)
    execute_process(COMMAND chown -R 65534:65534 ${dir})
    set(as ${as_nobody})
  elseif(root)
    execute_process(COMMAND chown -R 65534:65534 ${dir}/tmp/lwo_weight_refhost)
  endif()

  set(writes "")
  foreach(file IN LISTS C_WRITES)
    list(APPEND writes ${file})
  endforeach()
  snapshot(${dir} "${writes}" before)
  set(ENV{TMPDIR} ${dir}/tmp)
  set(ENV{TOOL} ${TOOL})
  # A FIFO among the inputs must not make the tool wait: timeout ends a run that hangs.
  if(DEFINED C_SHELL)
    set(command ${as} timeout 60 bash -c "${C_SHELL}")
    set(shown_command "${C_SHELL}")
  else()
    set(command ${as} timeout 60 ${TOOL} ${C_ARGS})
    set(shown_command "lwo-weight ${C_ARGS}")
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  unset(ENV{TMPDIR})
  unset(ENV{TOOL})
  set(failed "")
  set(created "")
  foreach(file IN LISTS C_CREATES)
    if(NOT EXISTS ${dir}/${file})
      string(APPEND failed "${file} was not written\n")
    endif()
    list(APPEND created ${file})
  endforeach()
  snapshot(${dir} "${writes};${created}" after)
  # Files the case creates are left out of the comparison.
  foreach(file IN LISTS created)
    string(REGEX REPLACE "(^|\n)${file} [^\n]*\n" "\\1" after "${after}")
  endforeach()

  set(one_line OFF)
  if(NOT C_STATUS EQUAL 0 AND NOT C_NOT_ONE_LINE)
    set(one_line ON)
  endif()
  check_run(C_STATUS C_OUT C_ERR one_line)
  if(NOT before STREQUAL after)
    string(APPEND failed "the files changed:\n--- before:\n${before}--- after:\n${after}")
  endif()
  if(failed)
    string(APPEND failures "== ${name}: ${shown_command}\n${failed}--- stdout:\n${out}--- stderr:\n${err}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

set(interpolate p.lwo --to s.lwo --name R)

# The output is an input, however it is named: nothing is written.
slip(temporary_name_is_input STATUS 0 CREATES t.lwo ARGS transfer p.lwo --to t.lwo.partial --name R -o t.lwo)
slip(replace_over_file STATUS 1 ERR "-o p.lwo is FILE p.lwo" ARGS transfer ${interpolate} -o p.lwo --replace)
slip(output_is_target STATUS 1 ERR "-o s.lwo is TARGET s.lwo. --in-place writes over TARGET\n$"
  ARGS transfer ${interpolate} -o s.lwo)
slip(output_is_target_by_link STATUS 1 ERR "-o s_link.lwo is TARGET s.lwo" ARGS transfer ${interpolate} -o s_link.lwo)
slip(output_is_target_other_spelling STATUS 1 ERR "is TARGET" ARGS transfer ${interpolate} -o folder/../s.lwo)
slip(output_is_emit_from STATUS 1 ERR "-o t.lwo.partial is the \"Emit from\" object t.lwo.partial"
  ARGS transfer ${interpolate} --emit-from t.lwo.partial -o t.lwo.partial --replace)
slip(csv_is_file STATUS 1 ERR "--csv p.lwo is FILE p.lwo: the tool does not write over its inputs"
  ARGS weights p.lwo --csv p.lwo)
slip(csv_is_file_other_spelling STATUS 1 ERR "is FILE" ARGS weights p.lwo --csv ./folder/../p.lwo)
slip(png_is_target STATUS 1 ERR "--png s_link.lwo is the target s.lwo" ARGS weights p.lwo --target s.lwo --png s_link.lwo)
slip(png_is_emit_from STATUS 1 ERR "is the \"Emit from\" object" ARGS weights p.lwo --emit-from s.lwo --png s.lwo)
slip(csv_and_png_one_new_file STATUS 1 ERR "--csv x.out and --png ./x.out are one file"
  ARGS weights p.lwo --csv x.out --png ./x.out)
slip(csv_and_png_one_file_by_link STATUS 1 ERR "--csv kept.csv and --png csv_link.csv are one file"
  ARGS weights p.lwo --csv kept.csv --png csv_link.csv)
slip(csv_and_png_both_stdout STATUS 1 ERR "--csv - and --png - are one file" ARGS weights p.lwo --csv - --png -)

# Outputs that cannot be: nothing is written and no temporary is left.
slip(output_is_directory STATUS 1 ERR "cannot write folder: Is a directory" ARGS weights p.lwo --csv folder)
slip(output_folder_missing STATUS 1 ERR "cannot write nowhere/w.csv: No such file or directory"
  ARGS weights p.lwo --csv nowhere/w.csv)
slip(output_and_in_place STATUS 2 ERR "--output excludes --in-place" ARGS transfer ${interpolate} -o a.lwo --in-place)
slip(no_output STATUS 2 ERR "transfer needs --output OUT.lwo, or --in-place" ARGS transfer ${interpolate})
if(EXISTS /dev/full)
  slip(output_device_full STATUS 1 ERR "cannot write /dev/full: No space left on device"
    ARGS weights p.lwo --csv /dev/full)
  execute_process(COMMAND stat -c %F /dev/full OUTPUT_VARIABLE type)
  if(NOT type MATCHES "character special")
    string(APPEND failures "== /dev/full is no longer a device: ${type}\n")
  endif()
endif()

# Inputs that are not files, hostile names, numbers the module cannot take.
slip(info_fifo STATUS 1 ERR "cannot open pipe: it is not a regular file" ARGS info pipe)
slip(info_device STATUS 1 ERR "cannot open /dev/null: it is not a regular file" ARGS info /dev/null)
slip(info_no_file STATUS 2 ERR "FILE is required" ARGS info)
slip(emit_from_fifo STATUS 1 ERR "cannot open pipe: it is not a regular file" ARGS weights p.lwo --emit-from pipe)
slip(to_fifo STATUS 1 ERR "cannot open pipe: it is not a regular file" ARGS transfer p.lwo --to pipe --name R -o o.lwo)
slip(layer_too_large STATUS 1 ERR "layer number too large in s.lwo:99999999999"
  ARGS weights p.lwo --target s.lwo:99999999999)
slip(module_extra_argument STATUS 2 ERR "lwo-weight: " ARGS module extra)
slip(info_directory STATUS 1 ERR "cannot open folder: it is a directory" ARGS info folder)
slip(weights_directory STATUS 1 ERR "cannot open folder: it is a directory" ARGS weights folder)
slip(target_directory STATUS 1 ERR "cannot open folder: it is a directory" ARGS weights p.lwo --target folder)
slip(emit_from_directory STATUS 1 ERR "cannot open folder: it is a directory" ARGS weights p.lwo --emit-from folder:0)
slip(to_directory STATUS 1 ERR "cannot open folder: it is a directory" ARGS transfer p.lwo --to folder --name R -o o.lwo)
slip(info_odd_names STATUS 0 OUT "Layer Caf\\\\xE9 \\\\x1B.31mred\n.*WeightMap Gr\\\\xFC\\\\xDFe\\\\x07: 1 entries"
  ARGS info odd_names.lwo)
slip(info_json_odd_names STATUS 0
  OUT "\"name\": \"Layer Caf[^ ]+ \\\\u001b.31mred\",\n *\"name_hex\": \"4c6179657220436166e9201b5b33316d726564\""
  ARGS info --json odd_names.lwo)
slip(weights_odd_names STATUS 0 OUT "\\(Layer Caf\\\\xE9 \\\\x1B.31mred\\), weight map 0 \\(WeightMap Gr\\\\xFC\\\\xDFe\\\\x07\\)"
  ARGS weights odd_names.lwo)
slip(name_not_utf8 STATUS 1 ERR "a weight map name must be UTF-8" ARGS transfer p.lwo --to s.lwo --name "Caf${e_acute}" -o o.lwo)
slip(name_escape STATUS 1 ERR "may not hold control characters" ARGS transfer p.lwo --to s.lwo --name "A${escape}cB" -o o.lwo)
foreach(number_case "--min;nan" "--max;inf" "--min;-inf" "--max;1e308" "--min;1e39" "--intensity;nan"
                    "--intensity;1e308" "--smoothness;inf" "--smoothness;-1e300")
  list(GET number_case 0 option)
  list(GET number_case 1 value)
  string(MAKE_C_IDENTIFIER "number${option}_${value}" case_name)
  slip(${case_name} STATUS 2 ERR "${option}: not a finite number within \\+-3\\.4e38: ${value}"
    ARGS weights p.lwo --csv w.csv ${option} ${value})
endforeach()

# What is meant: written through the link, the permission bits kept; in place; to standard output.
slip(csv_through_link STATUS 0 WRITES kept.csv ARGS weights p.lwo --csv csv_link.csv)
slip(in_place STATUS 0 OUT "wrote s.lwo: layer 0, weight map 2 \\(WeightMap R\\), 1106 entries\n$" WRITES s.lwo
  ARGS transfer ${interpolate} --in-place)
slip(in_place_through_link STATUS 0 WRITES s.lwo ARGS transfer p.lwo --to s_link.lwo --name R --in-place)
slip(in_place_from_itself STATUS 0 OUT "emit from: s.lwo, 1106 points" WRITES s.lwo
  ARGS transfer s.lwo --map 1 --to s.lwo --name Bands2 --in-place)
slip(replace_keeps_output STATUS 1 ERR "s.lwo already has a weight map named \"Height\" in layer 0"
  ARGS transfer p.lwo --to s.lwo --name Height --in-place)
slip(emit_from_file_itself STATUS 0 OUT "emit from: ./p.lwo, 25 points \\(interpolated\\)"
  ARGS weights p.lwo --layer 1 --emit-from ./p.lwo)
slip(emit_from_other_file STATUS 0 OUT "emit from: s.lwo, 1106 points \\(interpolated\\)"
  ARGS weights p.lwo --layer 1 --emit-from s.lwo)
slip(target_file_itself STATUS 0 OUT "target: p.lwo, 25 points" ARGS weights p.lwo --layer 1 --target p.lwo)
slip(csv_to_stdout STATUS 0 OUT "^index,x,y,z,weight\n0,-1,0,-1,[^\n]*\n" ERR "wrote the weights to -\n$"
  ARGS weights p.lwo --csv -)

# Standard output, /dev/stdout, descriptors and process substitution are written as they are, and
# told from the inputs by what they are open on: appending to an input is writing over it.
slip(output_to_dev_stdout STATUS 0 OUT "WeightMap R: 1106 entries" CREATES o.lwo
  SHELL "\"$TOOL\" transfer p.lwo --to s.lwo --name R -o /dev/stdout > o.lwo && \"$TOOL\" info o.lwo")
slip(csv_to_descriptor STATUS 0 OUT "wrote the weights to /dev/fd/3\nindex,x,y,z,weight\n0," CREATES w.csv
  SHELL "\"$TOOL\" weights p.lwo --csv /dev/fd/3 3> w.csv && cat w.csv")
slip(csv_to_process_substitution STATUS 0 OUT "\nindex,x,y,z,weight\n0,-1,0,-1," CREATES w.csv.gz
  SHELL "\"$TOOL\" weights p.lwo --csv >(gzip > w.csv.gz) && wait $! && gzip -dc w.csv.gz")
slip(stdout_appends_to_target STATUS 1 ERR "-o - is TARGET s.lwo: the tool does not write over its inputs"
  SHELL "\"$TOOL\" transfer p.lwo --to s.lwo --name R -o - >> s.lwo")
slip(dev_stdout_appends_to_target STATUS 1 ERR "-o /dev/stdout is TARGET s.lwo"
  SHELL "\"$TOOL\" transfer p.lwo --to s.lwo --name R -o /dev/stdout >> s.lwo")
slip(stdout_appends_to_file STATUS 1 ERR "--csv - is FILE p.lwo: the tool does not write over its inputs"
  SHELL "\"$TOOL\" weights p.lwo --csv - >> p.lwo")
slip(stdout_appends_to_emit_from STATUS 1 ERR "--png - is the \"Emit from\" object s.lwo"
  SHELL "\"$TOOL\" weights p.lwo --emit-from s.lwo --png - >> s.lwo")
slip(stdout_and_dev_stdout STATUS 1 ERR "--csv - and --png /dev/stdout are one file"
  ARGS weights p.lwo --csv - --png /dev/stdout)
slip(descriptor_not_open STATUS 1 ERR "cannot write /dev/fd/9: Bad file descriptor" ARGS weights p.lwo --csv /dev/fd/9)
# Every write to standard output is checked, the report's and info's too.
if(EXISTS /dev/full)
  foreach(command "info --json p.lwo" "info p.lwo" "weights p.lwo" "--help" "module")
    string(MAKE_C_IDENTIFIER "full_stdout_${command}" case_name)
    slip(${case_name} STATUS 1 ERR "cannot write standard output: No space left on device"
      SHELL "\"$TOOL\" ${command} > /dev/full")
  endforeach()
  # When one output fails, no other is made or replaced: the files wait until the devices and
  # pipes are written.
  slip(csv_and_full_device STATUS 1 ERR "cannot write /dev/full: No space left on device"
    ARGS weights p.lwo --csv new.csv --png /dev/full)
  slip(kept_csv_and_full_device STATUS 1 ERR "cannot write /dev/full: No space left on device"
    ARGS weights p.lwo --png kept.csv --csv /dev/full)
  slip(png_and_full_stdout STATUS 1 NOT_ONE_LINE ERR "\nlwo-weight: cannot write -: No space left on device\n$"
    SHELL "\"$TOOL\" weights p.lwo --png new.png --csv - > /dev/full")
  slip(in_place_and_full_stdout STATUS 1 NOT_ONE_LINE ERR "\nlwo-weight: cannot write -: No space left on device\n$"
    SHELL "\"$TOOL\" transfer p.lwo --to s.lwo --name R -o - > /dev/full")
endif()

# What the user protected: a read-only file, a folder they may not write, a file of several names.
slip(in_place_read_only STATUS 1 ERR "cannot write s.lwo: Permission denied" AS_USER SETUP "chmod 444 s.lwo"
  ARGS transfer ${interpolate} --in-place)
slip(output_read_only STATUS 1 ERR "cannot write csv_link.csv: Permission denied" AS_USER SETUP "chmod 444 kept.csv"
  ARGS weights p.lwo --csv csv_link.csv)
slip(in_place_read_only_folder STATUS 1 AS_USER
  ERR "cannot write ro/s.lwo: cannot make files in the folder ro: Permission denied"
  SETUP "mkdir ro && cp s.lwo ro/ && chmod 555 ro" ARGS transfer p.lwo --to ro/s.lwo --name R --in-place)
slip(created_in_read_only_folder STATUS 1 AS_USER
  ERR "cannot write ro/w.csv: cannot make files in the folder ro: Permission denied"
  SETUP "mkdir ro && chmod 555 ro" ARGS weights p.lwo --csv ro/w.csv)
slip(in_place_hard_link STATUS 1
  ERR "cannot write s.lwo: it has 2 hard links, and writing it anew would part this name from the others"
  SETUP "ln s.lwo hard.lwo" ARGS transfer ${interpolate} --in-place)

# Layers by name after the colon; a path with a colon in it.
slip(target_layer_by_name STATUS 0 OUT "target: s.lwo, 1106 points\nemit from: p.lwo, 25 points"
  ARGS weights p.lwo --target s.lwo:Sphere --emit-from p.lwo:Probe)
slip(to_layer_by_name STATUS 0 OUT "wrote s.lwo: layer 0, weight map 2 \\(WeightMap R\\), 1106 entries\n$" WRITES s.lwo
  ARGS transfer p.lwo --to s.lwo:Sphere --name R --in-place)
slip(target_layer_unknown STATUS 1
  ERR "s.lwo has no layer named \"Nope\". pick one by index: \\[0\\] Sphere, \\[1\\] \\(unnamed\\)\n$"
  ARGS weights p.lwo --target s.lwo:Nope)
slip(colon_in_path_with_layer STATUS 0 OUT "target: take:1, 1106 points" ARGS weights p.lwo --target take:1:0)
slip(colon_in_path_without_layer STATUS 1
  ERR "cannot open take: No such file or directory \\(a file whose name holds a colon is named with its layer: take:1:0\\)"
  ARGS weights p.lwo --target take:1)
slip(in_place_colon_path STATUS 0 OUT "wrote take:1: layer 0" WRITES take:1
  ARGS transfer p.lwo --to take:1:0 --name R --in-place)
slip(colon_before_slash STATUS 1 ERR "cannot open folder:0/s.lwo: No such file or directory"
  ARGS weights p.lwo --target folder:0/s.lwo)

# Values that are not finite, and an "Emit from" layer without points: transfer refuses, weights warns.
slip(transfer_nonfinite STATUS 1
  ERR "weight map 0 \\(\"NaNFirst\"\\) of layer 0 of nan_maps.lwo holds values that are not finite \\(1 NaN. the first at point 0\\), which spoil the weights it gives: --allow-nonfinite writes them anyway"
  SETUP "cp ${BAD}/nan_maps.lwo ." ARGS transfer nan_maps.lwo --to s.lwo -o o.lwo)
slip(transfer_nonfinite_allowed STATUS 0 CREATES o.lwo
  ERR "^lwo-weight: warning: weight map 4 \\(\"Infinite\"\\) of layer 0 of nan_maps.lwo holds values that are not finite \\(1 NaN and 2 infinite. the first at point 1\\), which spoil the weights it gives\n$"
  SETUP "cp ${BAD}/nan_maps.lwo ." ARGS transfer nan_maps.lwo --map Infinite --to s.lwo -o o.lwo --allow-nonfinite)
slip(transfer_emit_from_without_points STATUS 1
  ERR "the \"Emit from\" object no_points.lwo has no points in layer 0, which makes every weight 0, whatever --min says"
  SETUP "cp ${BAD}/no_points.lwo ." ARGS transfer p.lwo --emit-from no_points.lwo:Empty --to s.lwo -o o.lwo)

# A FIFO as an output is written as it is, to the program reading it, and stays a FIFO.
set(dir ${WORK}/fifo_output)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND mkfifo ${dir}/pipe)
execute_process(COMMAND sh -c "cat pipe > read.csv & timeout 60 \"$0\" weights ${EXAMPLES}/plane.lwo --csv pipe; s=$?; wait; exit $s"
  ${TOOL} WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
math(EXPR cases "${cases} + 1")
execute_process(COMMAND stat -c %F ${dir}/pipe OUTPUT_VARIABLE type)
file(READ ${dir}/read.csv read LIMIT 40)
if(NOT status EQUAL 0 OR NOT type MATCHES "fifo" OR NOT read MATCHES "^index,x,y,z,weight\n0,")
  string(APPEND failures "== FIFO output: status ${status}, type ${type}, read '${read}'\n${err}\n")
endif()

# Two users in turn, root and then nobody, run the tool with one TMPDIR that both may write, as
# on a shared render node: each loads its own private copy of the module and leaves nothing.
if(root AND SETPRIV AND NOT nobody_runs)
  message(STATUS "two users in turn: not run, the user nobody cannot run ${TOOL}")
endif()
if(nobody_runs)
  set(dir ${WORK}/two_users)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/tmp)
  execute_process(COMMAND chmod 1777 ${dir}/tmp)
  foreach(user root nobody)
    set(as "")
    if(user STREQUAL "nobody")
      set(as ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${dir}/tmp ${as} ${TOOL} info ${EXAMPLES}/plane.lwo
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    math(EXPR cases "${cases} + 1")
    if(NOT status EQUAL 0)
      string(APPEND failures "== info as ${user}: exit status ${status}\n${err}\n")
    endif()
  endforeach()
  file(GLOB left ${dir}/tmp/*)
  if(left)
    string(APPEND failures "== two users left ${left}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
if(skipped)
  message(STATUS "not run (the user nobody cannot run ${TOOL}):${skipped}")
endif()
message(STATUS "${cases} cases as expected")
