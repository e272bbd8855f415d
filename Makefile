# The commands a person types. Everything installs what it needs first.
JOBS    ?= 2
BUILD   ?= build
CMAKE_FLAGS ?=

.PHONY: all setup build test demo demo-quiet asan tsan test-asan test-tsan bench format format-check clean skin-images skin-previews onefile-check reproducible-check stress-test

all: build

setup:
	@bash scripts/setup.sh
	@bash scripts/build-static-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# AddressSanitizer + UndefinedBehaviorSanitizer: every test.
test-asan: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZER=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer: the tests of threaded code.
test-tsan: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_SANITIZER=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -L threaded

# The shipped installer on clean Debian 12 and 13 roots (each made once with debootstrap, then cached).
onefile-check: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@if [ "$$(id -u)" -eq 0 ]; then bash scripts/onefile-check.sh $(BUILD); \
	 else sudo bash scripts/onefile-check.sh $(BUILD); fi

# The demo builds only what it runs: the installer, the skin packer, the signer, the local
# distribution server and the sample installers (not the tests).
DEMO_TARGETS = KestrixToolkitSetup_run kestrix-skin kestrix-sign kestrix-distserver sample_installers

demo: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@bash scripts/demo.sh $(BUILD)

# The unattended demo, also where a display exists.
demo-quiet: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@bash scripts/demo.sh $(BUILD) --quiet

# The shipped installer built again at another path without the compiler cache: same bytes?
reproducible-check: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target KestrixToolkitSetup_run
	@bash scripts/reproducible-check.sh $(BUILD)

# The whole suite five times under a compile load, in the default build and in Release.
stress-test: setup
	@bash scripts/stress-test.sh --runs 5
	@bash scripts/stress-test.sh --runs 5 --release

bench: build
	@bash bench/run.sh $(BUILD)

# The skin's pictures are drawn by tools/skinart; this redraws res/skin/skin byte for byte.
skin-images: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target skin-images

# Every window of the skin in English, Chinese, Arabic and Hindi, into $(BUILD)/skin-previews.
skin-previews: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target skin-previews

format:
	@find src tests tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

# Fails on C++ files clang-format would change.
format-check:
	@bash scripts/check-format.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan
