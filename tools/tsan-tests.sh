#!/usr/bin/env bash
# Builds the test programs whose tests carry the CTest label "threads" with ThreadSanitizer (in
# build/tsan) and runs each of those tests 20 times. Any report of the sanitizer fails the test,
# except those tools/tsan-suppressions.txt names (races inside Qt's own libraries).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
tsan="-fsanitize=thread -fno-omit-frame-pointer -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=OFF -DSUITE_WERROR=ON \
    -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" --target suite_thread_tests
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan-suppressions.txt"
# ThreadSanitizer's shadow memory sits at fixed addresses; with address-space randomisation a
# program's own mappings now and then land where the shadow must go and the program aborts before
# its first test ("failed to allocate ... errno: 12"). The tests run with randomisation off where
# the system lets a process ask for that.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
fi
# Each run of a test has the time limit of test.sh, so a deadlock fails instead of hanging.
status=0
"${norandom[@]}" ctest --test-dir "$build" -L threads --repeat until-fail:20 --output-on-failure \
    -j "$(nproc)" --timeout 300 || status=$?
# Now and then a loaded machine refuses the sanitizer's own shadow mapping at a program's start
# ("ThreadSanitizer failed to allocate"): no test has run in that process, so the failed tests run
# their 20 repeats again, at most twice. A reported race or a failed test is never run again.
log="$build/Testing/Temporary/LastTest.log"
for attempt in 1 2; do
    if [ "$status" -eq 0 ] || ! grep -q "ThreadSanitizer failed to allocate" "$log" ||
        grep -q -e "WARNING: ThreadSanitizer" -e "^\[  FAILED  \]" "$log"; then
        break
    fi
    echo "tsan-tests: the sanitizer could not map its memory; the failed tests run again"
    status=0
    "${norandom[@]}" ctest --test-dir "$build" --rerun-failed --repeat until-fail:20 \
        --output-on-failure --timeout 300 || status=$?
done
exit "$status"
