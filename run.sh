#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main job.
# Usage: ./run.sh [job-file]
set -euo pipefail
# A job named relative to the caller's folder, resolved before the script moves to its own.
job="${1:-}"
if [ -n "$job" ] && [ "${job#/}" = "$job" ]; then
    job="$PWD/$job"
fi
cd "$(dirname "$0")"
. tools/install-deps.sh
suite_install_deps

build=build/release
# The test programs are left out: this run needs none of them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_BUILD_TESTS=OFF
cmake --build "$build"

bin="$build/bin"
if [ -z "$job" ]; then
    # The example runs on a copy in the build folder, so its result file stays out of the
    # checkout. It ends on its 3-second waiting time, within its 5-second limit.
    mkdir -p "$build/example"
    cp examples/two_pieces.xml "$build/example/two_pieces.xml"
    job="$PWD/$build/example/two_pieces.xml"
    rm -f "$build/example/two_pieces_Res.xml"
fi
# Without a display the program's window goes to the offscreen platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
# The program saves the result beside the job: the name up to its first dot, "_Res.", and the
# rest of the name.
name="${job##*/}"
suffix=""
if [ "${name#*.}" != "$name" ]; then
    suffix="${name#*.}"
fi
result="${job%/*}/${name%%.*}_Res.$suffix"

status=0
"$bin/LumTivora" -f "$job" || status=$?
case "$status" in
    0) echo "result saved: $result" ;;
    1) echo "the run did not start (status 1); no result saved: $result" ;;
    2) echo "the run saved no layout (none found, or its write failed: status 2): $result" ;;
    *) echo "LumTivora ended with status $status; result file: $result" ;;
esac
exit "$status"
