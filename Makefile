# The two entry points: `make run` (build and start the panel) and
# `make test` (build and run every test). Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test test-release test-sanitizers test-tsan check-shape check-format deps build configure

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone (their data files come with the configuration), no
# tests or benchmarks.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target velmarin velmarin-ema
	$(BUILD)/bin/velmarin

test: build
	scripts/with-xvfb.sh ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The library graph: no cycle, no subsystem library links another
# subsystem's, and no include of a folder whose library the target does not
# link (each a configure of its own in a temporary folder).
check-shape: deps
	scripts/check_build_graph.py
	scripts/check_includes.py

# Every tracked .cpp and .hpp file as the repository's .clang-format says.
check-format: deps
	scripts/check_format.sh

# The suite once more in a Release build, so that a link that works only by
# luck of the order is caught.
test-release:
	$(MAKE) test BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DVELMARIN_WERROR=ON -DVELMARIN_BENCH=OFF"

# The suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitizers:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVELMARIN_WERROR=ON -DVELMARIN_SANITIZE=address,undefined -DVELMARIN_BENCH=OFF"

# Under ThreadSanitizer: the connect thread against the refresh timers, the
# engine's thread against the window thread, and the engine in the window
# against the refresh timers and the panel's switch.
test-tsan: deps
	cmake -S . -B build-tsan -DVELMARIN_WERROR=ON -DVELMARIN_SANITIZE=thread -DVELMARIN_BENCH=OFF >/dev/null
	cmake --build build-tsan --target test_risk test_autotrade_engine test_autotrade_panel -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 scripts/with-xvfb.sh build-tsan/bin/test_risk --gtest_filter='RiskRace.*'
	TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/test_autotrade_engine --gtest_filter='EngineRace.*:LoopTest.*'
	TSAN_OPTIONS=halt_on_error=1 scripts/with-xvfb.sh build-tsan/bin/test_autotrade_panel --gtest_filter='PanelRace.*'
