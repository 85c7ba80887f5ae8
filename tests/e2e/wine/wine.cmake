# The Windows programs that only the tests under Wine use (tests/e2e/wine), built by the windows
# preset beside control.exe. The tests themselves are registered by e2e.cmake of the native build.

# Our quoting and splitter held against the system's CommandLineToArgvW.
add_executable(argv_oracle ${CMAKE_SOURCE_DIR}/tests/e2e/wine/argv_oracle.cpp)
target_link_libraries(argv_oracle PRIVATE control_core ${NATIVE_PLATFORM})

# Reads and closes the windows of other programs.
add_executable(window_probe ${CMAKE_SOURCE_DIR}/tests/e2e/wine/window_probe.cpp)
target_include_directories(window_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(window_probe PRIVATE -municode)

# A Restart Manager whose answers the tests choose: rstrtmgr.dll, loaded from beside control.exe.
# Its own folder, so that no other program of this build picks it up; and a target name of its
# own, since "rstrtmgr" names the system's library that platform_win32 links.
add_library(rstrtmgr_double SHARED ${CMAKE_SOURCE_DIR}/tests/e2e/wine/rstrtmgr_double.cpp)
target_include_directories(rstrtmgr_double PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(rstrtmgr_double PROPERTIES PREFIX "" OUTPUT_NAME rstrtmgr
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rm_double ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/rm_double)

# The report text of a described report, and a process to be reported.
add_executable(report_oracle ${CMAKE_SOURCE_DIR}/tests/e2e/wine/report_oracle.cpp)
target_link_libraries(report_oracle PRIVATE control_core ${NATIVE_PLATFORM})
target_link_options(report_oracle PRIVATE -municode)

# Starts a program with the linked, non-elevated token and lists every process of its job: the
# relaunch road of control.exe as a standard user takes it.
add_executable(unelevated_start ${CMAKE_SOURCE_DIR}/tests/e2e/wine/unelevated_start.cpp)
target_link_libraries(unelevated_start PRIVATE control_core ${NATIVE_PLATFORM})
target_link_options(unelevated_start PRIVATE -municode)

# Starts a command line as Explorer starts a verb's command (test_msi.py).
add_executable(verb_launcher ${CMAKE_SOURCE_DIR}/tests/e2e/wine/verb_launcher.cpp)
target_include_directories(verb_launcher PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(verb_launcher PRIVATE shell32)
target_link_options(verb_launcher PRIVATE -municode)
