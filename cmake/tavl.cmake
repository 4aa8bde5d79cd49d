# Helpers shared by every folder's CMakeLists.txt.

# tavl_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers its cases with CTest.
function(tavl_test name)
  if(NOT TAVL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TAVL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# tavl_folder_library(<target> [LIBS <targets...>] [TEST_LIBS <targets...>] [EXCLUDE <files...>])
# Builds the folder's static library from every *.cc and *.c in the folder that
# is not a test (*_test.cc) or a program main (*_main.cc), and one test
# executable per *_test.cc, linked to the library. Adding a module to a folder
# is adding its files.
function(tavl_folder_library target)
  cmake_parse_arguments(F "" "" "LIBS;TEST_LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER srcs EXCLUDE REGEX "_(test|main)\\.cc$")
  foreach(x ${F_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(F_LIBS)
    target_link_libraries(${target} PUBLIC ${F_LIBS})
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    tavl_test(${folder}_${base} SOURCES ${t} LIBS ${target} ${F_TEST_LIBS})
  endforeach()
endfunction()

# tavl_tests_use_build_data(<folder>)
# The folder's tests (named <folder>_<module>_test) link the object that points
# the locale library's data-file search at the locale data and catalogues this
# build generates, and are built after that data.
function(tavl_tests_use_build_data folder)
  if(NOT TAVL_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    target_link_libraries(${folder}_${base} PRIVATE tavl_runtime_testdata)
    add_dependencies(${folder}_${base} qzs_data msg_data)
    target_compile_definitions(${folder}_${base} PRIVATE
                               TAVL_TEST_DATA_ROOT="${PROJECT_BINARY_DIR}/taverlin")
  endforeach()
endfunction()

# TAVL_SHARED_NO_UNDEFINED: the link option that makes a shared library's link
# fail on any symbol it does not resolve. Clang's sanitizer runtimes are linked
# into programs only, never into shared libraries, so a sanitized clang build
# (the fuzz preset) leaves the runtime's symbols to the program and cannot ask
# for it.
if(TAVL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TAVL_SHARED_NO_UNDEFINED "")
else()
  set(TAVL_SHARED_NO_UNDEFINED "-Wl,--no-undefined")
endif()
