# Wraps CMake. `make` builds (Release) into build/, `make test` builds and runs
# every test, `make demo` runs the demo gateway. Each first runs
# scripts/deps.sh, which installs the Debian packages the build needs where it
# can, or stops with the apt-get line to run (KAVLO_DEPS=check: only check).
#   SANITIZE=1  build with ASan and UBSan into build-asan/
#   WERROR=1    warnings are errors
#   TESTS=      ON, OFF or AUTO: build the tests (default AUTO: when GoogleTest
#               is found; `make test`, `make bench` and `make fuzz` need them)
#   BUILD_DIR=  another build folder (default build, or build-asan with SANITIZE=1)
#   LABEL=      run only the tests of one ctest label (unit, program, slow)
# `make bench` runs the benchmarks (BENCH_QUICK=1: a short run for CI).
# `make fuzz` builds the fuzz targets with clang's libFuzzer into build-fuzz/
# and runs each for FUZZ_S seconds (default 60).

JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DKAVLO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
endif
ifeq ($(WERROR),1)
CMAKE_FLAGS += -DKAVLO_WERROR=ON
endif
ifneq ($(TESTS),)
CMAKE_FLAGS += -DKAVLO_TESTS=$(TESTS)
endif
# What scripts/deps.sh checks: `build` for the programs, `test` for the tests too.
DEPS_SET := build
CTEST_FLAGS := --output-on-failure -j $(JOBS) --timeout 600
ifneq ($(LABEL),)
CTEST_FLAGS += -L $(LABEL)
endif

.PHONY: all deps build configure test demo bench fuzz clean

all: build

deps:
	scripts/deps.sh $(DEPS_SET)

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test bench: DEPS_SET := test
test bench: CMAKE_FLAGS += -DKAVLO_TESTS=ON
test: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)

# The demo needs the programs and the install disks only (no test library).
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kavlo_programs install_disks
	BUILD_DIR=$(BUILD_DIR) ./demo.sh

# `make bench` prints the goal table (bench/run.sh); BENCH_QUICK=1 runs a
# short version whose missed goals do not fail.
BENCH_QUICK ?= 0
bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kavlo_bench
	BUILD_DIR=$(BUILD_DIR) BENCH_QUICK=$(BENCH_QUICK) ./bench/run.sh

FUZZ_S ?= 60
fuzz: DEPS_SET := test
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DKAVLO_FUZZ=ON -DKAVLO_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-fuzz -j $(JOBS) --target kavlo_fuzz
	BUILD_DIR=build-fuzz FUZZ_S=$(FUZZ_S) ./fuzz/run.sh

clean:
	rm -rf build build-asan build-fuzz
