# The game's WebSocket endpoint against an independent client: Python's
# websockets library (the Debian package python3-websockets) drives the real
# server executable, started by the test on a free loopback port. Without
# python3 the test is not registered; without the library it reports itself
# skipped with the reason.
#
# The Debian package installs the library for the system interpreter only, so
# /usr/bin is looked at before PATH, where a pyenv or a virtual environment
# may come first.

find_program(QUORLANE_PYTHON3 python3 HINTS /usr/bin)
if(QUORLANE_PYTHON3)
  add_test(NAME ws_interop_python
           COMMAND ${QUORLANE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/interop/ws_interop_test.py)
  set_tests_properties(ws_interop_python PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 180
    ENVIRONMENT "QUORLANE_SERVER_BIN=$<TARGET_FILE:quorlane-server>")
else()
  message(STATUS "python3 not found: the WebSocket interop test is not registered")
endif()
