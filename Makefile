# The two set-up commands: `make run` and `make test`. Everything else is a step of those.
.PHONY: run test build deps node asan-test clean format

JOBS ?= $(shell nproc)

deps:
	@./scripts/install-deps.sh

node_modules/.package-lock.json: package-lock.json | deps
	npm ci --no-audit --no-fund

node: node_modules/.package-lock.json

build: deps node
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# Starts the shell on the current X display; it starts the development backend beside it.
run: build
	@test -n "$$DISPLAY" || { echo "make run: no X display (DISPLAY is not set)"; exit 1; }
	./build/nimra

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test: build asan-test
	ctest --preset default

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-test dist
