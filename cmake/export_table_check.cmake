# Pieces shared by the export checks of the shared libraries (liblexirt.so,
# libquerylink.so, libVRXAPI.so and the static API library). Each check is a
# script run with cmake -P that includes this file; the table's format and the
# checks over its entries stay in that script, these functions read nm's
# listing and the table and compare the two sets of names.

# export_nm(<out> <lib> <nm options...>): nm's listing of <lib> into <out>;
# stops the check when nm fails.
function(export_nm out lib)
  execute_process(COMMAND "${NM}" ${ARGN} "${lib}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  set(${out} "${syms}" PARENT_SCOPE)
endfunction()

# export_table_lines(<out> <table>): the lines of <table>, stripped, without
# the blank ones and the '#' comments.
function(export_table_lines out table)
  file(STRINGS "${table}" lines)
  set(kept "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND kept "${line}")
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# export_defines(<out> <syms> <kinds> <name>): whether nm's listing <syms>
# holds <name> with one of the symbol kind letters <kinds> ("T" a function,
# "BD" a variable), under its plain name (no version suffix).
function(export_defines out syms kinds name)
  if(syms MATCHES "[\n ][${kinds}] ${name}\n")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# export_nm_names(<out> <syms> <regex>): the names of nm's listing <syms>, one
# per line matching <regex>, whose first group is the name.
function(export_nm_names out syms regex)
  string(REPLACE "\n" ";" sym_lines "${syms}")
  set(names "")
  foreach(s IN LISTS sym_lines)
    if(s MATCHES "${regex}")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# export_check_unlisted(<errors> <exported> <listed> [<ignored>]): appends to
# the variable <errors> one line for each name of the list <exported> that is
# in neither the list <listed> nor the list <ignored>.
function(export_check_unlisted _errors_var exported listed)
  set(ignored "${ARGV3}")
  set(text "${${_errors_var}}")
  foreach(name IN LISTS exported)
    if(NOT name IN_LIST listed AND NOT name IN_LIST ignored)
      string(APPEND text "exported but not in the table: ${name}\n")
    endif()
  endforeach()
  set(${_errors_var} "${text}" PARENT_SCOPE)
endfunction()
