# One CTest test per GoogleTest suite of a test program, so that CTest reports each suite as it
# ends (a fault that a suite sees in a second is not held back until the whole program has run)
# and runs the suites side by side. The suites are listed by the program itself once it is built
# (--gtest_list_tests), as gtest_discover_tests does for single tests.
#
#   control_add_gtest_suites(TARGET)
#
# Run as a script after each link, it writes the tests' file that CTest reads:
#   cmake -DPROGRAM=... -DPREFIX=... -DOUT=... -P gtest_suites.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${PROGRAM} --gtest_list_tests RESULT_VARIABLE result OUTPUT_VARIABLE listed
                  ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listed}")
  set(tests "")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot, at the start (its tests follow, indented).
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(suite ${CMAKE_MATCH_1})
      string(REPLACE "/" "_" name ${suite})
      string(APPEND tests "add_test([=[${PREFIX}.${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n")
    endif()
  endforeach()
  if(tests STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} lists no test suite")
  endif()
  file(WRITE ${OUT} "${tests}")
  return()
endif()

function(control_add_gtest_suites target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DPREFIX=${target} -DOUT=${out}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  # Before the first build there is nothing to read: CTest then finds the program untested.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake
       "if(EXISTS [=[${out}]=])\n  include([=[${out}]=])\nelse()\n  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
endfunction()
