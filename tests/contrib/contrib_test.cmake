# The deployment files of contrib/ checked with the tools that read them:
# systemd-analyze for the unit's exposure, promtool for the alert rules.
# The tools are looked for when the test runs; without one, its test
# reports itself skipped with the reason.

add_test(NAME systemd_unit_security
         COMMAND ${CMAKE_COMMAND} -DUNIT=${CMAKE_SOURCE_DIR}/contrib/quorlane.service -DMAX_EXPOSURE=2.5
                 -P ${CMAKE_SOURCE_DIR}/tests/contrib/check_unit_security.cmake)
add_test(NAME prometheus_alerts
         COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/contrib/prometheus
                 -P ${CMAKE_SOURCE_DIR}/tests/contrib/check_alerts.cmake)
add_test(NAME grafana_dashboard
         COMMAND ${CMAKE_COMMAND} -DDASHBOARD=${CMAKE_SOURCE_DIR}/contrib/grafana/quorlane.json
                 -P ${CMAKE_SOURCE_DIR}/tests/contrib/check_dashboard.cmake)
set_tests_properties(systemd_unit_security prometheus_alerts PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
