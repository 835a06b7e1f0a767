# Drovana: `make run` builds and starts the application, `make test` builds and runs every test.
# Both install what is missing first.

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= $(BUILD_DIR)-fuzz
BUILD_TYPE ?= Debug
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build install run test test-only sanitize-test fuzz bench format clean

all: build

deps:
	scripts/install-deps

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs the build below its prefix (/usr/local by default); DESTDIR stages it elsewhere.
install: build
	cmake --install $(BUILD_DIR)

run: deps build
	$(BUILD_DIR)/src/app/drovana

# Fuzz targets need clang and libFuzzer, so they live in a build of their own.
fuzz:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDROVANA_FUZZ=ON -DDROVANA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# The fuzz targets run first, so that the summary of the whole suite is the last thing printed.
test: deps build fuzz
	scripts/run-tests $(FUZZ_DIR) --label-regex fuzz --no-tests=ignore
	scripts/run-tests $(BUILD_DIR) --label-exclude fuzz --no-tests=error

test-only:
	scripts/run-tests $(BUILD_DIR) --label-exclude fuzz --no-tests=error

sanitize-test: deps
	$(MAKE) build BUILD_DIR=$(ASAN_DIR) CMAKE_FLAGS="-DDROVANA_SANITIZE=ON -DDROVANA_BENCH=OFF"
	scripts/run-tests $(ASAN_DIR) --label-regex 'unit|gui'

bench: deps
	$(MAKE) build BUILD_DIR=build-release BUILD_TYPE=Release
	for b in build-release/bench/bench_*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

format:
	find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) build-release
