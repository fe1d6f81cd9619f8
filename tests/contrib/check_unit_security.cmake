# The unit's overall exposure by `systemd-analyze security --offline=yes`
# is at most MAX_EXPOSURE.
#
#   cmake -DUNIT=<file.service> -DMAX_EXPOSURE=<n.n> -P check_unit_security.cmake

find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message("SKIPPED: systemd-analyze is not installed")
  return()
endif()
execute_process(COMMAND ${ANALYZE} security --offline=yes --no-pager "${UNIT}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
string(REGEX MATCH "Overall exposure level for [^:]+: ([0-9]+)\\.([0-9])" found "${out}")
if(NOT found)
  # systemd before 250 has no offline analysis.
  if(err MATCHES "unrecognized option|Unknown option")
    message("SKIPPED: this systemd-analyze cannot analyse a unit file offline")
    return()
  endif()
  message(FATAL_ERROR "no exposure level in what systemd-analyze said (${failed}):\n${out}${err}")
endif()
set(tenths "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
string(REPLACE "." "" maxTenths "${MAX_EXPOSURE}")
math(EXPR tenths "${tenths}")
if(tenths GREATER maxTenths)
  string(REGEX MATCHALL "[^\n]*✗[^\n]*" open "${out}")
  string(REPLACE ";" "\n" open "${open}")
  message(FATAL_ERROR "${found}, above ${MAX_EXPOSURE}; still open:\n${open}")
endif()
message("${found} (at most ${MAX_EXPOSURE})")
