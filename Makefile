VENV ?= .venv
PY := $(VENV)/bin/python
CPP_BUILD := build/cpp
JOBS ?= $(shell nproc)

.PHONY: all setup demo test test-cpp test-python bench format lint

all: test

setup:
	bash tools/bootstrap.sh test

demo:
	bash tools/bootstrap.sh demo
	$(PY) examples/demo.py

test: setup test-cpp test-python

test-cpp:
	$(VENV)/bin/cmake -S . -B $(CPP_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DONDULIX_PYTHON=OFF -DONDULIX_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
	$(VENV)/bin/cmake --build $(CPP_BUILD) -j $(JOBS)
	$(VENV)/bin/ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

test-python:
	$(PY) -m pytest -p no:cacheprovider

bench: setup
	$(PY) benchmarks/run.py

format:
	clang-format -i src/*/*.h src/*/*.cpp src/*/*/*.h src/*/*/*.cpp tests/cpp/*.cpp
	$(VENV)/bin/ruff format tests benchmarks examples docs
