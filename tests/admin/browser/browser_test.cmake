# The admin page, the game's WebSocket endpoint as a browser client sees it,
# and the browser client at /play, in headless Chromium against the real
# server executable. playwright-core comes from the npm registry into this
# folder (npm ci, as pinned by package-lock.json), once for all the tests;
# Chromium is the Debian package. Without node or npm the tests are not
# registered; without Chromium they report themselves skipped with the reason.

find_program(QUORLANE_NODE node)
find_program(QUORLANE_NPM npm)
if(QUORLANE_NODE AND QUORLANE_NPM)
  set(browser_dir ${CMAKE_SOURCE_DIR}/tests/admin/browser)
  add_test(NAME admin_browser_install
           COMMAND ${QUORLANE_NPM} ci --no-audit --no-fund --loglevel=error
           WORKING_DIRECTORY ${browser_dir})
  set_tests_properties(admin_browser_install PROPERTIES FIXTURES_SETUP admin_browser_deps)
  add_test(NAME admin_browser
           COMMAND ${QUORLANE_NODE} ${browser_dir}/admin_page.test.mjs
           WORKING_DIRECTORY ${browser_dir})
  set_tests_properties(admin_browser PROPERTIES
    FIXTURES_REQUIRED admin_browser_deps
    RESOURCE_LOCK admin_browser_deps
    SKIP_RETURN_CODE 77
    TIMEOUT 240
    ENVIRONMENT "QUORLANE_SERVER_BIN=$<TARGET_FILE:quorlane-server>;ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts")
  add_test(NAME ws_interop_browser
           COMMAND ${QUORLANE_NODE} ${browser_dir}/ws_endpoint.test.mjs
           WORKING_DIRECTORY ${browser_dir})
  set_tests_properties(ws_interop_browser PROPERTIES
    FIXTURES_REQUIRED admin_browser_deps
    RESOURCE_LOCK admin_browser_deps
    SKIP_RETURN_CODE 77
    TIMEOUT 240
    ENVIRONMENT "QUORLANE_SERVER_BIN=$<TARGET_FILE:quorlane-server>")
  # Every text of the server's that is not in Chinese has the browser
  # client's translation; read from the sources, so it needs no build.
  add_test(NAME play_texts
           COMMAND ${QUORLANE_NODE} ${CMAKE_SOURCE_DIR}/tests/play/server_texts.test.mjs ${CMAKE_SOURCE_DIR})
  # The browser client at /play: a whole match against bots through the page.
  add_test(NAME play_browser
           COMMAND ${QUORLANE_NODE} ${browser_dir}/play_page.test.mjs
           WORKING_DIRECTORY ${browser_dir})
  set_tests_properties(play_browser PROPERTIES
    FIXTURES_REQUIRED admin_browser_deps
    RESOURCE_LOCK admin_browser_deps
    SKIP_RETURN_CODE 77
    TIMEOUT 240
    ENVIRONMENT "QUORLANE_SERVER_BIN=$<TARGET_FILE:quorlane-server>;ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts")
else()
  message(STATUS "node/npm not found: the browser tests are not registered")
endif()
