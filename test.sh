#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (ASan + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/install-deps.sh
suite_install_deps

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_WERROR=ON \
    -DSUITE_BUILD_TESTS=ON
cmake --build "$build"
# The leak check reads a dlopen'ed library's thread-local blocks by a guess at an old C library
# layout and now and then crashes at exit on the engine's: that storage stays out of the check.
# Every thread that ends hands its cached blocks back to the allocator, which then gives the
# free pages of each size back to the system, one madvise and a flush of every processor's
# address cache at a time: the engine's short-lived worker threads spent a fifth of the
# compaction tests' processor time there. The pages stay with the process instead; what the
# sanitizer finds is the same.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:allocator_release_to_os_interval_ms=-1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# A test that hangs fails after 300 s instead of holding up the run; a test that needs longer
# says so by its own TIMEOUT property.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
./tools/tsan-tests.sh
