# One libFuzzer run of one fuzz target (cmake -P), for the short CTest runs and for scripts/fuzz
# alike, so that both run a target with the same flags.
#   -DFUZZER=program -DSEEDS=dir -DWORK=dir -DCRASHES=dir (-DRUNS=n | -DSECONDS=n) [-DDICT=file]
# RUNS: a fixed number of inputs from a fixed seed, starting from the committed seeds each time.
#   New inputs go to WORK, which is emptied first, so every run walks the same path.
# SECONDS: a run of that length that keeps what it finds in WORK for the next run.
# Either way the committed seeds in SEEDS are only read.
foreach(var FUZZER SEEDS WORK CRASHES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(name ${FUZZER} NAME)
set(args -max_len=4096 -timeout=60 -print_final_stats=1 -artifact_prefix=${CRASHES}/${name}-)
if(DEFINED RUNS AND NOT DEFINED SECONDS)
  file(REMOVE_RECURSE ${WORK})
  list(APPEND args -runs=${RUNS} -seed=1)
elseif(DEFINED SECONDS AND NOT DEFINED RUNS)
  list(APPEND args -max_total_time=${SECONDS})
else()
  message(FATAL_ERROR "run.cmake needs one of -DRUNS=... and -DSECONDS=...")
endif()
if(DICT)
  list(APPEND args -dict=${DICT})
endif()
file(MAKE_DIRECTORY ${WORK} ${CRASHES})
# A finding of UndefinedBehaviorSanitizer ends the run (-fno-sanitize-recover) with its stack.
set(ENV{UBSAN_OPTIONS} print_stacktrace=1)
execute_process(COMMAND ${FUZZER} ${args} ${WORK} ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} failed (${result}); the input that failed is in ${CRASHES}")
endif()
