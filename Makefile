VENV ?= .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
FUZZ_BUILD := build/fuzz
TSAN_BUILD := build/tsan
# The floor S1 is compared with and S16's loops, C++ programs of their own, are built here
# by `make bench`; benchmarks/README.md is the table of what its rows measure and target.
BENCH_BUILD := build/bench
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all setup dev demo test test-cpp test-python test-interpreters test-asan test-fuzz test-tsan \
  test-typing test-wheel wheel wheels stubs figures bench format lint

all: test

setup:
	bash tools/bootstrap.sh test

# The edit loop: an editable install into the same environment whose import of ondulix
# rebuilds what changed (build/dev, no link-time optimisation, ccache when present), so
# a change reaches a test in seconds. `make setup` installs the release build again.
dev:
	DEV=1 bash tools/bootstrap.sh test

demo:
	bash tools/bootstrap.sh demo
	$(PY) examples/demo.py

# Every check, one line per stage with the test runners' summaries; each stage's whole
# output is in build/logs/<stage>.log, and a failing one prints the end of it.
STAGES = setup lint test-cpp test-tsan test-fuzz test-wheel test-typing test-asan \
  test-interpreters test-python
test:
	@for stage in $(STAGES); do \
	  bash tools/stage.sh $$stage $(MAKE) --no-print-directory $$stage || exit 1; \
	done

test-cpp:
	$(VENV)/bin/cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DONDULIX_PYTHON=OFF -DONDULIX_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
	$(VENV)/bin/cmake --build $(CPP_BUILD) -j $(JOBS)
	$(VENV)/bin/ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

test-python:
	$(PY) -m pytest -p no:cacheprovider

# The committed stub must be what the built core generates, the examples and the
# typed usage files must pass mypy against it (the installed copy), the usage files
# pyright too (both strict), the package's own Python code must pass mypy, and stubtest
# must find the stub true to the installed package (allowlist: what a binding cannot
# express).
test-typing:
	$(PY) tools/make_stubs.py --check
	$(VENV)/bin/mypy examples docs tests/typing
	$(VENV)/bin/mypy src/ondulix
	$(VENV)/bin/pyright --pythonpath $(PY)
	$(PY) tests/typing/usage.py
	$(PY) tests/typing/overloads.py
	$(PY) tests/typing/operators.py
	$(PY) -m mypy.stubtest ondulix --allowlist tools/stubtest_allowlist.txt

# Regenerates the stub after a change of the bindings (then commit it), from the core that
# .venv has: after `make dev` the editable one, rebuilt on import; the release build is
# installed only where none is.
stubs:
	@$(PY) -c 'import importlib.metadata as m; m.version("ondulix")' 2>/dev/null \
	  || $(MAKE) --no-print-directory setup
	$(PY) tools/make_stubs.py

# The release files in build/dist: the sdist, and from it the wheel of each supported
# CPython (3.10 to 3.13) that this machine has, repaired by auditwheel (libcerf and the
# OpenMP runtime bundled, a manylinux tag); `make wheel` builds only the one of .venv.
# Both install only what building them needs (the wheel extra, no test toolchain), and
# leave the package installed in .venv as it was.
BUILD_WHEELS = bash tools/build_wheels.sh $(PY)
WHEEL_TOOLS = DEPS_ONLY=1 bash tools/bootstrap.sh wheel
wheels:
	$(WHEEL_TOOLS)
	$(BUILD_WHEELS)

wheel:
	$(WHEEL_TOOLS)
	bash tools/build_wheels.sh $(PY) $$($(PY) -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# The README's pictures.
figures: setup
	$(PY) docs/make_figures.py

# The release files, each wheel installed into a fresh virtual environment of its
# interpreter: the repaired wheel with its bundled libraries, and the wheel of the sdist as
# built; both and the sdist carry the license.
test-wheel:
	$(BUILD_WHEELS)
	bash tools/check_wheel.sh $(PY)

# The same suite on the other supported interpreters (3.10 to 3.13) that this
# machine has, each against its own release wheel (the builds of test-wheel, taken
# from build/wheel-cache); 3.11 is required, the others are skipped, and named, when missing.
test-interpreters:
	$(BUILD_WHEELS)
	bash tools/test_interpreters.sh $(PY)

# The module built with AddressSanitizer and UndefinedBehaviorSanitizer; any
# report fails the run. Python itself is not instrumented, so the runtime is
# preloaded and leak checking is left to the resident-size test, which runs
# fewer cycles there (ONDULIX_SANITIZED).
ASAN_RT = $(shell gcc -print-file-name=libasan.so):$(shell gcc -print-file-name=libubsan.so)
test-asan:
	SANITIZE=1 VENV=.venv-asan BUILD_DIR=build/asan bash tools/bootstrap.sh test
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ONDULIX_SANITIZED=1 LD_PRELOAD=$(ASAN_RT) .venv-asan/bin/python -m pytest -p no:cacheprovider -q -x

# The library and its concurrency tests (threads over one cache, long sums on
# several threads, appends racing decodes) under ThreadSanitizer; any report
# fails the run.
test-tsan:
	$(VENV)/bin/cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DCMAKE_CXX_COMPILER=clang++ -DONDULIX_PYTHON=OFF -DONDULIX_TSAN=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(VENV)/bin/cmake --build $(TSAN_BUILD) -j $(JOBS) --target concurrency_tests
	$(VENV)/bin/ctest --test-dir $(TSAN_BUILD) --output-on-failure

# The reader under libFuzzer with AddressSanitizer and UBSan, seeded with one
# serialization of every example and a few shared trees; any crash, leak or sanitizer
# report fails, and so does any input that takes more than a second or 256 MB. A small
# quarantine of freed memory keeps AddressSanitizer's own share of that low. The time is
# split: fuzz_reader holds the reader alone to its round trip, through many inputs a
# second; fuzz_deserialization also prints, copies, mixes and aligns what it reads. Their
# progress goes to build/fuzz/<target>.log; each prints its executions.
FUZZ_TARGETS = fuzz_reader fuzz_deserialization
# Two thirds of the time to the reader alone, the rest to the target that uses its trees.
FUZZ_TIME_fuzz_reader = $$(( $(FUZZ_SECONDS) * 2 / 3 ))
FUZZ_TIME_fuzz_deserialization = $$(( $(FUZZ_SECONDS) - $(FUZZ_SECONDS) * 2 / 3 ))
test-fuzz:
	$(VENV)/bin/cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DCMAKE_CXX_COMPILER=clang++ -DONDULIX_PYTHON=OFF -DONDULIX_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(VENV)/bin/cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	rm -rf $(FUZZ_BUILD)/seeds $(FUZZ_BUILD)/corpus-*
	$(PY) tests/fuzz/make_seeds.py $(FUZZ_BUILD)/seeds
	@$(foreach target,$(FUZZ_TARGETS),$(call run_fuzzer,$(target),$(FUZZ_TIME_$(target))))

# One fuzzer run: $(1) the target, $(2) its seconds.
define run_fuzzer
mkdir -p $(FUZZ_BUILD)/corpus-$(1); \
seconds=$(2); \
ASAN_OPTIONS=quarantine_size_mb=16 $(FUZZ_BUILD)/$(1) -max_total_time=$$seconds -timeout=1 \
  -rss_limit_mb=256 -malloc_limit_mb=256 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix=$(FUZZ_BUILD)/$(1)- $(FUZZ_BUILD)/corpus-$(1) $(FUZZ_BUILD)/seeds \
  > $(FUZZ_BUILD)/$(1).log 2>&1 \
  || { tail -n 40 $(FUZZ_BUILD)/$(1).log; echo "fuzz $(1): FAILED, see $(FUZZ_BUILD)/$(1).log"; exit 1; }; \
echo "fuzz $(1): $$(awk '/stat::number_of_executed_units/ { print $$2 }' $(FUZZ_BUILD)/$(1).log) inputs in $$seconds s";
endef

bench: setup
	$(VENV)/bin/cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DONDULIX_PYTHON=OFF -DONDULIX_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	$(VENV)/bin/cmake --build $(BENCH_BUILD) -j $(JOBS) --target s1_floor s16_loop
	ONDULIX_FLOOR=$(BENCH_BUILD)/s1_floor ONDULIX_LOOP=$(BENCH_BUILD)/s16_loop $(PY) benchmarks/run.py

# The C++ and Python sources that the formatters keep.
CXX_SOURCES = $(wildcard src/*/*.h src/*/*.cpp src/*/*/*.h src/*/*/*.cpp tests/cpp/*.h \
  tests/cpp/*.cpp tests/cpp/*/*.h tests/cpp/*/*.cpp tests/tsan/*.cpp tests/fuzz/*.cpp)
PY_SOURCES = tests benchmarks examples docs tools src/ondulix

format:
	clang-format -i $(CXX_SOURCES)
	$(VENV)/bin/ruff format $(PY_SOURCES)

# What .pre-commit-config.yaml runs too: ruff's checks and formatting, clang-format.
lint:
	$(VENV)/bin/ruff check $(PY_SOURCES)
	$(VENV)/bin/ruff format --check $(PY_SOURCES) || { echo "make format rewrites them"; exit 1; }
	clang-format --dry-run -Werror $(CXX_SOURCES) || { echo "make format rewrites them"; exit 1; }
