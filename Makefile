# The two commands of the README. Everything else is CMake.
.PHONY: demo test build

build:
	bash scripts/install-deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build

demo: build
	bash scripts/demo

test: build
	bash scripts/test
