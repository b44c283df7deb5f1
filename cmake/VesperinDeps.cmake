# Every dependency comes from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

set(VESPERIN_QT_COMPONENTS Core Gui)
if(VESPERIN_GUI)
  list(APPEND VESPERIN_QT_COMPONENTS Widgets Test)
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS ${VESPERIN_QT_COMPONENTS})
find_package(Qt6Keychain QUIET)

if(VESPERIN_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Standalone Asio is header only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vesperin_asio INTERFACE)
target_include_directories(vesperin_asio INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vesperin_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vesperin_asio INTERFACE Threads::Threads)

# Test executables labelled "tsan" are the ones the ThreadSanitizer build makes and runs.
add_custom_target(vesperin_tsan_tests)

# ctest's limit for one test: its waits scale on slow and sanitized runs
# (tests/common/Timeouts.h), and so does this.
if(VESPERIN_SANITIZE)
  set(vesperin_default_timeout 1200)
else()
  set(vesperin_default_timeout 400)
endif()
set(VESPERIN_TEST_TIMEOUT ${vesperin_default_timeout} CACHE STRING "ctest's limit for one test, in seconds")

# vesperin_add_gtest(NAME <name> SOURCES ... LIBS ... [LABELS ...] [QT] [PCH_SHARE <group>]
#                    [ALONE <suite>...])
# One GoogleTest executable per library. QT selects the main that makes a QApplication.
# PCH_SHARE: executables with the same flags and definitions share one precompiled header.
# ALONE: suites whose cases each run in a process of their own (see below).
# The test programs' own files may be compiled with other optimisation flags
# than the libraries they test (appended, so they win): CI's optimised tree
# compiles them with -O0, a quarter less processor time, while the code under
# test and the benchmarks keep the tree's optimisation.
set(VESPERIN_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags for the test programs' own files (for example -O0)")

function(vesperin_add_gtest)
  cmake_parse_arguments(T "QT" "NAME;PCH_SHARE" "SOURCES;LIBS;LABELS;ALONE" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(VESPERIN_TEST_CODE_FLAGS)
    separate_arguments(test_code_flags UNIX_COMMAND "${VESPERIN_TEST_CODE_FLAGS}")
    target_compile_options(${T_NAME} PRIVATE ${test_code_flags})
  endif()
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE vesperin_test_main_qt)
  else()
    target_link_libraries(${T_NAME} PRIVATE vesperin_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vesperin_test_common GTest::gtest GTest::gmock)
  # One file gains nothing from a header of its own: it would be parsed once
  # either way. A shared one costs it nothing.
  list(FILTER T_SOURCES INCLUDE REGEX "\\.cpp$")
  list(LENGTH T_SOURCES files)
  if(T_PCH_SHARE)
    vesperin_pch(${T_NAME} SHARE ${T_PCH_SHARE} TEST CRYPTO QT_CORE QT_WIDGETS QT_TEST ASIO)
  elseif(files GREATER 1)
    if(T_QT)
      vesperin_pch(${T_NAME} TEST CRYPTO QT_CORE QT_WIDGETS)
    else()
      vesperin_pch(${T_NAME} TEST CRYPTO QT_CORE)
    endif()
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(vesperin_tsan_tests ${T_NAME})
  endif()
  set(label "")
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  endif()
  vesperin_add_suites(${T_NAME} "${label}" "${T_ALONE}")
endfunction()

# ctest runs each test suite in a process of its own, not each case: a fresh
# process per case cost about three times what the cases themselves take (the
# program's start, the application object and its fonts, the sanitizers'
# set-up), which on a loaded 2-processor machine was most of a test stage.
# A suite whose cases fork a child that must not inherit an earlier case's
# threads runs each case alone. The suites are listed after each link; select
# one executable's tests with ctest -R '^<name>\.' and one case with the
# executable's --gtest_filter.
set(VESPERIN_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VesperinSuites.cmake)
function(vesperin_add_suites target label alone)
  string(REPLACE ";" "," alone "${alone}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(suites ${dir}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${suites} -D PREFIX=${target}.
      -D WORKDIR=${dir} -D TIMEOUT=${VESPERIN_TEST_TIMEOUT} -D LABEL=${label} -D ALONE=${alone} -P ${VESPERIN_SUITES_SCRIPT}
    VERBATIM)
  set(include ${dir}/${target}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\nelse()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
