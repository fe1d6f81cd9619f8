# The two commands a newcomer needs: `make run` and `make test`.
# Each target first installs the Debian packages it is missing
# (scripts/install-deps, by profile): `make run` only what building and
# running the server needs; the test, fuzz, bench and lint tools come with
# their own targets.

JOBS ?= $(shell nproc)
# The builds below run make again (through cmake); their "Entering
# directory" lines say nothing a person needs.
MAKEFLAGS += --no-print-directory
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
# CI builds fail on any compiler warning; a build on a workstation only
# shows them.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: build run cluster test test-tsan bench soak fuzz fuzz-short lint format clean

build:
	@scripts/install-deps run
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORLANE_TESTS=OFF -DQUORLANE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target quorlane-server

run: build
	$(RELEASE_DIR)/quorlane-server

# Cluster mode on this machine: a PostgreSQL, a Redis, three release servers
# on 127.0.0.1:8081-8083 and HAProxy on :8080 in front of them, all in
# build/cluster (scripts/cluster); Ctrl-C stops everything.
cluster:
	@scripts/install-deps cluster
	@$(MAKE) --no-print-directory build
	@scripts/cluster

test:
	@scripts/install-deps test
	@cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORLANE_TESTS=ON -DQUORLANE_SANITIZE=ON -DQUORLANE_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

# The tests under ThreadSanitizer (all but the single-threaded engine and
# load-tool checks): every data race they reach fails them.
test-tsan:
	@scripts/install-deps test
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORLANE_TESTS=ON -DQUORLANE_TSAN=ON -DQUORLANE_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Release build, the engine benchmark, and a short run of every load
# scenario against a server started on a free port (bench/load/). Not part
# of `make test`: its figures belong to the machine it runs on.
bench: build
	@scripts/install-deps bench
	@cmake -S . -B $(RELEASE_DIR) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target quorlane-load quorlane-engine-bench quorlane-store-bench quorlane-match-bench \
	  quorlane-envelope-bench quorlane-loops-bench quorlane-poller-bench quorlane-handler-bench \
	  quorlane-log-bench quorlane-messages-bench
	@$(RELEASE_DIR)/quorlane-engine-bench
	@$(RELEASE_DIR)/quorlane-match-bench
	@$(RELEASE_DIR)/quorlane-envelope-bench
	@$(RELEASE_DIR)/quorlane-loops-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	@$(RELEASE_DIR)/quorlane-poller-bench
	@$(RELEASE_DIR)/quorlane-handler-bench
	@$(RELEASE_DIR)/quorlane-log-bench
	@$(RELEASE_DIR)/quorlane-messages-bench
	@$(RELEASE_DIR)/quorlane-store-bench --benchmark_repetitions=100 --benchmark_report_aggregates_only=true
	@bench/load/run-against-server.sh $(RELEASE_DIR) bench
	@bench/load/run-against-server.sh $(RELEASE_DIR) abuse --duration 10 --settle 10 --matches 50 --siege-addresses 8 \
	  --hold-connections 1000 --admin-tries 500 --flood-messages 50000

# The load tool's soak against a fresh server: SOAK_DURATION seconds of
# accounts playing, chatting, dropping out and coming back.
SOAK_DURATION ?= 60
soak: build
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target quorlane-load
	@bench/load/run-against-server.sh $(RELEASE_DIR) soak $(SOAK_DURATION)

# The libFuzzer targets of fuzz/, built with clang in build/fuzz: each runs
# FUZZ_SECONDS (fuzz) or a few seconds (fuzz-short, for CI).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	@JOBS=$(JOBS) fuzz/run $(FUZZ_SECONDS)

fuzz-short:
	@scripts/install-deps fuzz
	@JOBS=$(JOBS) fuzz/run 15

# The house rules a machine checks: snake_case file names, the folder
# layering of scripts/layers.txt, .clang-format, and the naming convention of
# .clang-tidy on every translation unit.
lint:
	@scripts/install-deps lint
	@JOBS=$(JOBS) scripts/lint

# Formats every C++ source the way `make lint` checks it.
format:
	@scripts/install-deps lint
	@git ls-files 'src/*' 'tests/*' 'bench/*' 'fuzz/*' | grep -E '\.(cpp|hpp)$$' | xargs clang-format-14 -i

clean:
	rm -rf build
