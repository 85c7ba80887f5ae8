# End-to-end tests: the built programs run as processes. Each tests/e2e/<layer>/test_*.py is one
# CTest test, run with python3's unittest.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(CONTROL_WINDOWS_BUILD_DIR "" CACHE PATH "A build of the windows preset whose programs the Wine tests run")
include(${CMAKE_CURRENT_LIST_DIR}/widget_listing/widget_listing.cmake)

file(GLOB LINUX_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/linux/test_*.py)
foreach(script IN LISTS LINUX_E2E)
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME e2e_linux_${name}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e/linux)
  set_tests_properties(e2e_linux_${name} PROPERTIES
    ENVIRONMENT "CONTROL_BIN=$<TARGET_FILE:control>;CONTROL_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e;CONTROL_TEST_WIDGET_LISTING=$<TARGET_FILE:control_test_widget_listing>"
    TIMEOUT 600)
endforeach()
# These stop a FUSE daemon while they run. fuser and lsof, the other tests' oracles, stat every
# open descriptor of the system and would wait on that mount, so nothing runs beside them.
set_tests_properties(e2e_linux_test_hung_mount e2e_linux_test_file_identity PROPERTIES RUN_SERIAL ON)

# The lock-query benchmark in its short mode: it checks the control's answer against the
# holders it started, and prints its times without judging them.
add_test(NAME bench_lock_query_short
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/lock_query --short)
set_tests_properties(bench_lock_query_short PROPERTIES
  ENVIRONMENT "CONTROL_BIN=$<TARGET_FILE:control>" TIMEOUT 300 RUN_SERIAL ON)  # a stopped mount too

if(CONTROL_WINDOWS_BUILD_DIR)
  file(GLOB WINE_E2E CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/wine/test_*.py)
  foreach(script IN LISTS WINE_E2E)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_wine_${name}
             COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e/wine)
    # One Wine prefix for all of them: Wine's server is per prefix, so they run one at a time.
    set_tests_properties(e2e_wine_${name} PROPERTIES
      ENVIRONMENT "CONTROL_WINDOWS_BUILD_DIR=${CONTROL_WINDOWS_BUILD_DIR};CONTROL_BUILD_DIR=${CMAKE_BINARY_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e"
      RESOURCE_LOCK wineprefix
      TIMEOUT 900)
  endforeach()
endif()

# The unit tests of a ThreadSanitizer build, run as one more layer of this build's tests.
set(CONTROL_TSAN_BUILD_DIR "" CACHE PATH "A build of the tsan preset whose unit tests run here too")
if(CONTROL_TSAN_BUILD_DIR)
  # ThreadSanitizer needs the address-space layout it was built for: no randomisation.
  add_test(NAME unit_tests_tsan
           COMMAND setarch ${CMAKE_SYSTEM_PROCESSOR} -R ${CONTROL_TSAN_BUILD_DIR}/unit_tests --gtest_brief=1)
endif()
