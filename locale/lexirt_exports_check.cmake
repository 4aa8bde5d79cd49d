# Checks liblexirt.so against its export table: every listed plain name is a
# defined dynamic symbol, no other defined dynamic symbol is exported (apart
# from the few the linker itself adds), and each decorated name follows the
# naming rule, its byte count being 4 times the number of arguments of the
# function's declaration in the headers of HEADERS (the locale folder).
# Run as: cmake -DNM=... -DLIB=... -DTABLE=... -DHEADERS=... -P <this file>
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/export_table_check.cmake")

# Every header of the folder (test helpers aside), without comments and preprocessor lines, so
# that the first "name(" left is the function's declaration.
file(GLOB header_files "${HEADERS}/*.h")
list(FILTER header_files EXCLUDE REGEX "test[^/]*\\.h$")  # test helpers call, not declare
set(decls "")
foreach(h IN LISTS header_files)
  file(READ "${h}" text)
  string(APPEND decls "\n${text}")
endforeach()
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " decls "${decls}")
string(REGEX REPLACE "//[^\n]*" "" decls "${decls}")
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" decls "${decls}")

# The argument count of the declaration of `name` in decls into `out`; -1
# when no declaration is found.
function(declared_args name out)
  if(NOT decls MATCHES "[^A-Za-z0-9_]${name}[ \t\r\n]*\\(([^;{}]*)\\)[ \t\r\n]*;")
    set(${out} -1 PARENT_SCOPE)
    return()
  endif()
  set(args "${CMAKE_MATCH_1}")
  # Parenthesised groups (function-pointer parameters) count as part of one
  # argument: removed innermost first.
  set(prev "")
  while(NOT args STREQUAL prev)
    set(prev "${args}")
    string(REGEX REPLACE "\\([^()]*\\)" "" args "${args}")
  endwhile()
  string(STRIP "${args}" args)
  if(args STREQUAL "" OR args STREQUAL "void")
    set(${out} 0 PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCHALL "," commas "${args}")
  list(LENGTH commas n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# Adds to `errors` when the byte count of `decorated` is not 4 times the
# declared arguments of `plain`.
macro(check_bytes plain bytes)
  declared_args(${plain} nargs)
  if(nargs LESS 0)
    string(APPEND errors "${plain}: no declaration found in ${HEADERS}/*.h\n")
  else()
    math(EXPR want "4 * ${nargs}")
    if(NOT "${bytes}" EQUAL want)
      string(APPEND errors
             "${plain}: decorated with ${bytes} bytes, its declaration takes ${nargs} arguments (${want})\n")
    endif()
  endif()
endmacro()

if(NOT EXISTS "${LIB}")
  message(FATAL_ERROR "shared library not built: ${LIB}")
endif()

set(varargs qz_wcsfnum qz_mbsfnum qz_wcspnum qz_mbspnum qz_wcsfmtexpand qz_wcsfmon
            qz_mbsfmon qz_wcspmon qz_mbspmon)

export_table_lines(lines "${TABLE}")
set(listed "")
set(errors "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([^ \t]+)$")
    string(APPEND errors "malformed table line: '${line}'\n")
    continue()
  endif()
  set(plain "${CMAKE_MATCH_1}")
  set(decorated "${CMAKE_MATCH_2}")
  if(plain IN_LIST listed)
    string(APPEND errors "listed twice: ${plain}\n")
  endif()
  list(APPEND listed "${plain}")
  if(plain IN_LIST varargs)
    set(ok "${plain}")
    if(NOT decorated STREQUAL ok)
      string(APPEND errors "${plain}: decorated name must be plain, got ${decorated}\n")
    endif()
  elseif(plain MATCHES "^qz_")
    if(NOT decorated MATCHES "^_${plain}@([0-9]+)$")
      string(APPEND errors "${plain}: decorated name must be _${plain}@N, got ${decorated}\n")
    elseif(NOT "${CMAKE_MATCH_1}" MATCHES "^(0|[1-9][0-9]*)$")
      string(APPEND errors "${plain}: bad byte count in ${decorated}\n")
    else()
      check_bytes(${plain} ${CMAKE_MATCH_1})
    endif()
  elseif(plain MATCHES "^(__qz_|__qvt_qz_)")
    if(NOT decorated MATCHES "^${plain}@(0|[1-9][0-9]*)$")
      string(APPEND errors "${plain}: decorated name must be ${plain}@N, got ${decorated}\n")
    else()
      check_bytes(${plain} ${CMAKE_MATCH_1})
    endif()
  else()
    string(APPEND errors "${plain}: not a name of the locale library\n")
  endif()
endforeach()

export_nm(nm_out "${LIB}" -D --defined-only)
export_nm_names(exported "${nm_out}" "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")

set(linker_names _init _fini _edata _end __bss_start)
foreach(name IN LISTS listed)
  if(NOT name IN_LIST exported)
    string(APPEND errors "not exported: ${name}\n")
  endif()
endforeach()
export_check_unlisted(errors "${exported}" "${listed}" "${linker_names}")

# The library's whole naming scheme: 156 decorated qz_ names, 38 __qz_, 43
# __qvt_qz_ and the nine plain variable-argument ones, 246 in all.
set(n_qz 0)
set(n_ext 0)
set(n_qvt 0)
set(n_plain 0)
foreach(name IN LISTS listed)
  if(name IN_LIST varargs)
    math(EXPR n_plain "${n_plain} + 1")
  elseif(name MATCHES "^qz_")
    math(EXPR n_qz "${n_qz} + 1")
  elseif(name MATCHES "^__qz_")
    math(EXPR n_ext "${n_ext} + 1")
  elseif(name MATCHES "^__qvt_qz_")
    math(EXPR n_qvt "${n_qvt} + 1")
  endif()
endforeach()
if(NOT n_qz EQUAL 156 OR NOT n_ext EQUAL 38 OR NOT n_qvt EQUAL 43 OR NOT n_plain EQUAL 9)
  string(APPEND errors "the table has ${n_qz} qz_, ${n_ext} __qz_, ${n_qvt} __qvt_qz_ and "
                       "${n_plain} plain names; the library exports 156, 38, 43 and 9\n")
endif()

list(LENGTH listed n_listed)
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "export check failed:\n${errors}")
endif()
message(STATUS "liblexirt.so exports all ${n_listed} listed names and nothing else")
