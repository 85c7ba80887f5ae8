# The fuzz build, all of it: its flags and its targets. Each fuzz/<name>_fuzzer.cpp is one
# libFuzzer program against the fake system, with its seeds in fuzz/corpus/<name>/ and, when there
# is one, its dictionary fuzz/<name>.dict. Each is also a CTest test that runs it for a fixed number
# of inputs from a fixed seed; fuzz/run.cmake says how a target is run, here and in scripts/fuzz.
# Included before the libraries are made: the targets below link them by name.
if(NOT CONTROL_PLATFORM STREQUAL "linux")
  message(FATAL_ERROR "the fuzz build is a Linux build (clang's libFuzzer, and the /proc parsers of "
                      "platform/linux/), not one for ${CONTROL_PLATFORM}")
endif()
set(CONTROL_FUZZ_RUNS 50000 CACHE STRING "Inputs per fuzz target in the short (CTest) run")

# Everything gets the coverage hooks and the sanitizers; only the fuzz targets link libFuzzer's main.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

enable_testing()
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
add_custom_target(fuzzers)
foreach(source IN LISTS FUZZ_SOURCES)
  get_filename_component(target ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" name ${target})
  add_executable(${target} ${source})
  # The /proc parsers are plain text functions of the Linux platform; the rest of it is not
  # linked, so the fuzz targets still run against the fake system only.
  if(name STREQUAL "proc_parse")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux/proc/parse.cpp)
  endif()
  target_link_libraries(${target} PRIVATE control_core platform_fake)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${target})

  set(dict ${CMAKE_SOURCE_DIR}/fuzz/${name}.dict)
  if(NOT EXISTS ${dict})
    set(dict "")
  endif()
  add_test(NAME fuzz_${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${target}>
                   -DSEEDS=${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}
                   -DWORK=${CMAKE_BINARY_DIR}/short/${name}
                   -DCRASHES=${CMAKE_BINARY_DIR}/crashes
                   -DDICT=${dict} -DRUNS=${CONTROL_FUZZ_RUNS}
                   -P ${CMAKE_SOURCE_DIR}/fuzz/run.cmake)
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
endforeach()
