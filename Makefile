# make run:  install what is missing, build, and start ruza (ground link on 127.0.0.1:7301)
# make test: install what is missing, build with sanitizers, and run every test
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

run: build
	sh scripts/run-host.sh

test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

# Every pair runs in repetitions with random interleaving; the summary at the end gathers the
# ratio tables (ours / raw: min, median, max), the figures and the start-up bench's lines.
BENCH_REPETITIONS ?= 5
BENCH_FLAGS = --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_enable_random_interleaving=true
BENCH_LOGS = build/host/bench

bench: build
	@status=0; \
	for b in ruza_bench ruza_csp_bench; do \
	  tests/support/ns-launch.sh ./build/host/bench/$$b $(BENCH_FLAGS) > $(BENCH_LOGS)/$$b.log 2>&1 || status=1; \
	  cat $(BENCH_LOGS)/$$b.log; \
	done; \
	tests/support/ns-launch.sh ./build/host/bench/ruza_startup_bench > $(BENCH_LOGS)/ruza_startup_bench.log 2>&1 || status=1; \
	cat $(BENCH_LOGS)/ruza_startup_bench.log; \
	echo; echo "==== make bench: summary ===="; \
	for b in ruza_bench ruza_csp_bench; do \
	  echo; echo "-- $$b"; sed -n '/^Ratio table/,$$p' $(BENCH_LOGS)/$$b.log; \
	done; \
	echo; echo "-- ruza_startup_bench"; cat $(BENCH_LOGS)/ruza_startup_bench.log; \
	exit $$status

clean:
	rm -rf build
