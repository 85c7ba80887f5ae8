# The Windows programs that only the tests under Wine use (tests/e2e/wine), built by the windows
# preset beside control.exe. The tests themselves are registered by e2e.cmake of the native build.

# One test program from one source of this folder: it sees the source tree's headers, links what
# LINK names, and enters at wmain unless NARROW_MAIN is given.
function(wine_test_program name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NARROW_MAIN" "" "LINK")
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/e2e/wine/${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  if(NOT arg_NARROW_MAIN)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()

# Our quoting and splitter held against the system's CommandLineToArgvW.
wine_test_program(argv_oracle argv_oracle.cpp NARROW_MAIN LINK control_core ${NATIVE_PLATFORM})

# Reads and closes the windows of other programs.
wine_test_program(window_probe window_probe.cpp)

# The report text of a described report, and a process to be reported.
wine_test_program(report_oracle report_oracle.cpp LINK control_core ${NATIVE_PLATFORM})

# Starts a program with the linked, non-elevated token and lists every process of its job: the
# relaunch road of control.exe as a standard user takes it.
wine_test_program(unelevated_start unelevated_start.cpp LINK control_core ${NATIVE_PLATFORM})

# Starts a command line as Explorer starts a verb's command (test_msi.py).
wine_test_program(verb_launcher verb_launcher.cpp LINK shell32)

# A Restart Manager whose answers the tests choose: rstrtmgr.dll, loaded from beside control.exe.
# Its own folder, so that no other program of this build picks it up; and a target name of its
# own, since "rstrtmgr" names the system's library that platform_win32 links.
add_library(rstrtmgr_double SHARED ${CMAKE_SOURCE_DIR}/tests/e2e/wine/rstrtmgr_double.cpp)
target_include_directories(rstrtmgr_double PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(rstrtmgr_double PROPERTIES PREFIX "" OUTPUT_NAME rstrtmgr
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rm_double ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rm_double)
