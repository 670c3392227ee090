# `make test`: install what is missing, build optimised and under sanitizers, run every test
# (ASan+UBSan built with clang, the others with gcc).
# `make demo`: build and run the demonstration driver (photographs to CMYK TIFFs in build/release/demo/out).
# `make bench`: build and run the benchmarks (optimised build).
comma := ,
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_FLAGS ?=

.PHONY: test deps release asan tsan bench demo clean

test: deps release asan tsan

deps:
	bash scripts/install-deps.sh

# $(1) build folder, $(2) configure flags, $(3) ctest flags, $(4) build target (default all)
define build_and_test
	cmake -S . -B build/$(1) $(GEN) $(2) $(CMAKE_FLAGS)
	cmake --build build/$(1) -j $(JOBS) $(if $(4),--target $(4))
	ctest --test-dir build/$(1) --output-on-failure -j $(JOBS) $(3)
endef

# Sanitizer builds: light optimisation and line tables only, for compile time.
SAN_FLAGS := -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1"

release:
	$(call build_and_test,release,-DCMAKE_BUILD_TYPE=Release,)

# The ASan+UBSan build uses clang (the other two gcc), so that both compilers build everything.
CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

asan:
	@grep -qs 'CMAKE_CXX_COMPILER:.*clang' build/asan/CMakeCache.txt || rm -rf build/asan
	$(call build_and_test,asan,$(CLANG) $(SAN_FLAGS) -DTAV_SANITIZE=address$(comma)undefined,-LE no-asan)

# Only the tests labelled "tsan" (the threaded ones) are built and run under ThreadSanitizer.
tsan:
	$(call build_and_test,tsan,$(SAN_FLAGS) -DTAV_SANITIZE=thread,-L tsan --no-tests=ignore,tsan_tests)

bench: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	cmake --build build/release --target run_benchmarks

# The demo builds the driver and the engine bundle alone, with its log in a file (shown when the
# build fails), so that the results table is what the command leaves on the screen.
DEMO_LOG := build/demo-build.log
demo: deps
	@mkdir -p build
	@echo "make demo: building tav_demo and the engine bundle (log in $(DEMO_LOG))"
	@{ cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) && \
	  cmake --build build/release -j $(JOBS) --target tav_demo KolvexCMMC; } >$(DEMO_LOG) 2>&1 || \
	  { tail -n 40 $(DEMO_LOG); echo "make demo: the build failed; its whole log is in $(DEMO_LOG)"; exit 1; }
	@build/release/demo/tav_demo --gray-detect

clean:
	rm -rf build
