#!/usr/bin/env bash
# Builds the test programs whose tests carry the CTest label "threads" with ThreadSanitizer (in
# build/tsan) and runs each of those tests SUITE_TSAN_RUNS times (once unless set). Any report of
# the sanitizer fails the test, except those tools/tsan-suppressions.txt names (races inside Qt's
# own libraries).
# One pass costs about eight minutes of processor time: the required run, which must fit a
# two-core machine, makes one. Rare interleavings are the seeded operation campaign's job
# (engine/tools/op_campaign --threads); repeat the runs here when a change touches threads, e.g.
# SUITE_TSAN_RUNS=20 tools/tsan-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
tsan="-fsanitize=thread -fno-omit-frame-pointer -O1"
# Line tables are all the reports need (-g1): full debug information made the build slower.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=OFF -DSUITE_WERROR=ON \
    -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" --target suite_thread_tests
# The runtime's handling of __tls_get_addr guesses the extent of a thread's new block of dynamic
# thread-local storage (the engine's, bound with dlopen) from an old layout of the C library: a
# block that malloc happens to place 16 bytes into a page is taken for one behind a header, and
# two words of the chunk before it are read as its start and size. The runtime then resets the
# shadow of that made-up range, hundreds of terabytes, and the program aborts at a thread's first
# use of the engine ("ThreadSanitizer failed to allocate ... errno: 12"). Where the block lands
# depends on how the threads took turns at the allocator, not on address-space randomisation,
# hence now and then. This C library takes those blocks from the intercepted malloc, which
# already gives them fresh shadow, so the runtime is told to leave the call alone.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 intercept_tls_get_addr=0 suppressions=$PWD/tools/tsan-suppressions.txt"
# Each run of a test has the time limit of test.sh, so a deadlock fails instead of hanging.
runs=${SUITE_TSAN_RUNS:-1}
ctest --test-dir "$build" -L threads --repeat "until-fail:$runs" --output-on-failure -j "$(nproc)" \
    --timeout 300
