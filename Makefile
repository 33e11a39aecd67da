# The two set-up commands: `make run` and `make test`. Everything else is a step of those.
# `make run` installs only what building and running the shell need and builds it without the
# test layers; `make test` installs the test layers' programs as well and builds everything.
.PHONY: run test build build-all deps test-deps node asan-test clean format

JOBS ?= $(shell nproc)

deps:
	@./scripts/install-deps.sh

test-deps:
	@./scripts/install-deps.sh --test

node_modules/.package-lock.json: package-lock.json | deps
	npm ci --no-audit --no-fund

node: node_modules/.package-lock.json

# The shell, its web bundle and the development backend; the unit tests' libraries are test
# packages, so the test layers stay out of this tree's configuration.
build: deps node
	cmake --preset default -DBUILD_TESTING=OFF
	cmake --build --preset default -j $(JOBS)

build-all: test-deps node
	cmake --preset default -DBUILD_TESTING=ON
	cmake --build --preset default -j $(JOBS)

# Starts the shell on the current X display; it starts the development backend beside it.
run: build
	@test -n "$$DISPLAY" || { echo "make run: no X display (DISPLAY is not set)"; exit 1; }
	./build/nimra

asan-test: test-deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test: build-all asan-test
	ctest --preset default

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-test dist
