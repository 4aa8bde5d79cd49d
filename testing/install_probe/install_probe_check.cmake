# Installs the build into a fresh PREFIX and runs PROBE there with an
# environment holding only TAVERLINDIR (and PATH for the loader's tools).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f qzs/lc11/en_us/0333.lco qzs/cm3/registry msg/en_us/0333/cals.qxm msg/en_us/0333/os.qxm)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND env -i TAVERLINDIR=${PREFIX} ${PROBE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install_probe failed: ${rc}")
endif()
file(REMOVE_RECURSE ${PREFIX})
