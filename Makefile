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

bench: build
	tests/support/ns-launch.sh ./build/host/bench/ruza_bench
	tests/support/ns-launch.sh ./build/host/bench/ruza_csp_bench
	tests/support/ns-launch.sh ./build/host/bench/ruza_startup_bench

clean:
	rm -rf build
