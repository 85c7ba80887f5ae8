# One short, repeatable fuzz run (cmake -P): a fixed number of inputs from a fixed seed, starting
# from the committed seeds each time. New inputs go to a scratch directory that is emptied first,
# so the committed corpus never changes and every run walks the same path.
#   -DFUZZER=program -DSEEDS=dir -DWORK=dir -DCRASHES=dir -DRUNS=n [-DDICT=file]
foreach(var FUZZER SEEDS WORK CRASHES RUNS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_short.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${CRASHES})
get_filename_component(name ${FUZZER} NAME)
set(args -runs=${RUNS} -seed=1 -max_len=4096 -timeout=60 -print_final_stats=1
         -artifact_prefix=${CRASHES}/${name}-)
if(DICT)
  list(APPEND args -dict=${DICT})
endif()
execute_process(COMMAND ${FUZZER} ${args} ${WORK} ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} failed (${result}); the input that failed is in ${CRASHES}")
endif()
