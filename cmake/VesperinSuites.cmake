# Run at build time (cmake -P) after a test executable is linked: lists its
# test suites and writes one ctest test per suite.
#   EXE: the executable   OUT: the file to write   PREFIX: test name prefix
#   WORKDIR: working directory   TIMEOUT: seconds per suite   LABEL: optional
#   ALONE: suites whose cases each need a process of their own (comma-separated)
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "," ";" alone "${ALONE}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(suites 0)
function(add_one name filter)
  string(APPEND content
    "add_test([==[${PREFIX}${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " TIMEOUT ${TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen")
  if(LABEL)
    string(APPEND content " LABELS ${LABEL}")
  endif()
  string(APPEND content ")\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()
set(suite "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in a dot (typed and
  # parameterised suites add a comment); their cases follow, indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.(  #.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    math(EXPR suites "${suites} + 1")
    if(NOT suite IN_LIST alone)
      add_one("${suite}" "${suite}.*")
    endif()
  elseif(suite IN_LIST alone AND line MATCHES "^  ([A-Za-z0-9_/]+)(  #.*)?$")
    add_one("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite:\n${listing}")
endif()
file(WRITE "${OUT}" "${content}")
