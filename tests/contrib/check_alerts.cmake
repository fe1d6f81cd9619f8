# The alert rules are valid for Prometheus, and each alert fires on the
# series its unit tests give and stays quiet where they say so.
#
#   cmake -DDIR=<contrib/prometheus> -P check_alerts.cmake

find_program(PROMTOOL promtool)
if(NOT PROMTOOL)
  message("SKIPPED: promtool (Debian's prometheus package) is not installed")
  return()
endif()
foreach(step "check;rules;alerts.yml" "test;rules;alerts_test.yml")
  execute_process(COMMAND ${PROMTOOL} ${step} WORKING_DIRECTORY "${DIR}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " step "${step}")
    message(FATAL_ERROR "promtool ${step} failed:\n${out}${err}")
  endif()
  message("${out}")
endforeach()
