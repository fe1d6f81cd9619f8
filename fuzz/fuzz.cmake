# The libFuzzer targets: fuzz/<name>.cpp becomes quorlane-fuzz-<name>.
# Included from the top CMakeLists.txt when QUORLANE_FUZZ is on, which also
# instruments every library; `make fuzz` and `make fuzz-short` (fuzz/run)
# configure such a build with clang in build/fuzz.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUORLANE_FUZZ needs clang (libFuzzer); configure with CXX=clang++-14")
endif()

function(quorlane_fuzzer name)
  add_executable(quorlane-fuzz-${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  # tests/ for the engine position builder and the card-placement check.
  target_include_directories(quorlane-fuzz-${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(quorlane-fuzz-${name} PRIVATE ${ARGN})
  target_link_options(quorlane-fuzz-${name} PRIVATE -fsanitize=fuzzer)
endfunction()

quorlane_fuzzer(frame          quorlane_handler)
quorlane_fuzzer(effect_answer  quorlane_game)
quorlane_fuzzer(multipart      quorlane_http)
quorlane_fuzzer(updates_path   quorlane_http)
quorlane_fuzzer(http_head      quorlane_admin)
quorlane_fuzzer(ws_frames      quorlane_ws)
quorlane_fuzzer(ws_session     quorlane_app)
quorlane_fuzzer(cluster_values quorlane_handler)
quorlane_fuzzer(cluster_frame  quorlane_cluster)
quorlane_fuzzer(match_record   quorlane_handler)
quorlane_fuzzer(envelope_scan  quorlane_util)
target_sources(quorlane-fuzz-frame PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/hub_world.cpp)
