# The two commands a newcomer needs: `make run` and `make test`.
# Both install any missing Debian package first (scripts/install-deps).

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan

.PHONY: deps build run test test-tsan bench soak fuzz fuzz-short clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORLANE_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	$(RELEASE_DIR)/quorlane-server

test: deps
	@cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORLANE_TESTS=ON -DQUORLANE_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

# The tests under ThreadSanitizer (all but the single-threaded engine and
# load-tool checks): every data race they reach fails them.
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORLANE_TESTS=ON -DQUORLANE_TSAN=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Release build, the engine benchmark, and a short run of every load
# scenario against a server started on a free port (bench/load/). Not part
# of `make test`: its figures belong to the machine it runs on.
bench: build
	@$(RELEASE_DIR)/quorlane-engine-bench
	@bench/load/run-against-server.sh $(RELEASE_DIR) bench
	@bench/load/run-against-server.sh $(RELEASE_DIR) abuse --duration 10 --settle 10 --matches 50 \
	  --hold-connections 1000 --admin-tries 500 --flood-messages 50000

# The load tool's soak against a fresh server: SOAK_DURATION seconds of
# accounts playing, chatting, dropping out and coming back.
SOAK_DURATION ?= 60
soak: build
	@bench/load/run-against-server.sh $(RELEASE_DIR) soak $(SOAK_DURATION)

# The libFuzzer targets of fuzz/, built with clang in build/fuzz: each runs
# FUZZ_SECONDS (fuzz) or a few seconds (fuzz-short, for CI).
FUZZ_SECONDS ?= 60
fuzz: deps
	@JOBS=$(JOBS) fuzz/run $(FUZZ_SECONDS)

fuzz-short: deps
	@JOBS=$(JOBS) fuzz/run 15

clean:
	rm -rf build
