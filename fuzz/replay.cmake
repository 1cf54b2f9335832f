# Runs a harness once over every file of its corpus (libFuzzer given files runs each one
# once and does not fuzz). -DHARNESS=<program> -DCORPUS=<folder>
file(GLOB inputs LIST_DIRECTORIES false ${CORPUS}/*)
if(NOT inputs)
  message(FATAL_ERROR "no corpus files in ${CORPUS}")
endif()
list(LENGTH inputs count)
execute_process(COMMAND ${HARNESS} -timeout=30 -rss_limit_mb=2048 ${inputs}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HARNESS} failed (${status}) on the corpus ${CORPUS}:\n${output}")
endif()
message(STATUS "${count} inputs replayed")
