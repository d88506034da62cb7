# The two set-up commands: `make run` and `make test`. Both install what is
# missing, configure and build first.
BUILD ?= build
BUILD_ASAN ?= build-asan
PYTHON_BIN := $(shell scripts/find-python312 2>/dev/null)

.PHONY: all deps configure build run test test-asan test-valgrind test-conformance test-windows test-stdlib bench fuzz clean format lint

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	@test -n "$(PYTHON_BIN)" || scripts/find-python312
	cmake -S . -B $(BUILD) -DPYTHON=$(PYTHON_BIN)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$$(nproc)

# The demonstration needs the production library only; the unit tests and
# the test variants wait for `make test`.
run: configure
	cmake --build $(BUILD) --target tarv_lib_production -j$$(nproc)
	@scripts/demo $(BUILD) $(PYTHON_BIN)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)
	@scripts/test-windows --if-installed $(BUILD) $(PYTHON_BIN)

# The wheel of the production library, for pip:
# dist/tarv_tools-<VERSION>-cp312-cp312-<platform>.whl (see build/README.md).
.PHONY: wheel
wheel: configure
	cmake --build $(BUILD) --target tarv_lib_production -j$$(nproc)
	$(PYTHON_BIN) build/wheeltool.py --library $(BUILD)/tarv_tools.cpython-312-x86_64-linux-gnu.so --out dist

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer on the
# library, loaded into the stock interpreter.
test-asan: deps
	@test -n "$(PYTHON_BIN)" || scripts/find-python312
	cmake -S . -B $(BUILD_ASAN) -DPYTHON=$(PYTHON_BIN) -DTARV_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j$$(nproc)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j$$(nproc)

# Every .py file of the interpreter's standard library (outside test/ and
# idlelib/) through the compiler, and its C++ through the syntax check.
test-stdlib: configure
	$(PYTHON_BIN) tests/compiler/stdlib_sweep.py $(BUILD)

# Representative scenarios under valgrind's memcheck.
test-valgrind: build
	@scripts/install-deps valgrind
	$(PYTHON_BIN) tests/valgrind/check.py $(BUILD) $(PYTHON_BIN)

# CPython's own test suites against standard-library modules compiled into
# one library, and against the same sources interpreted (tests/conformance/).
test-conformance: configure
	cmake --build $(BUILD) --target tarv_lib_production -j$$(nproc)
	$(PYTHON_BIN) tests/conformance/run.py --build-dir $(BUILD)/conformance \
	  --library $(BUILD)/tarv_tools.cpython-312-x86_64-linux-gnu.so

# The platform layer's Windows backend and the blob container, built with
# mingw-w64 and run under Wine.
test-windows: build
	@scripts/install-deps windows
	@scripts/test-windows $(BUILD) $(PYTHON_BIN)

# clang-format over every C and C++ file, with the checked-in .clang-format.
format:
	@scripts/install-deps lint
	@scripts/format

# The format check and clang-tidy (.clang-tidy) over the library's sources.
lint: build
	@scripts/install-deps lint
	@scripts/lint $(BUILD)

bench: build
	@scripts/bench $(BUILD) $(PYTHON_BIN)

fuzz:
	@scripts/install-deps fuzz
	@scripts/fuzz $(PYTHON_BIN)

clean:
	git clean -fdX -- build build-asan build-fuzz dist
