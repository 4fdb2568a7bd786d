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

job="${job:-examples/two_pieces.xml}"
bin="$build/bin"
if [ -x "$bin/LumTivora" ]; then
    exec "$bin/LumTivora" -f "$job"
fi
# The auto-marker program is not built yet: run the part of the road that exists. The job is
# read and converted as the program will, the engine beside it is bound and takes the import;
# no nesting runs yet.
echo "LumTivora is not built yet: reading $job and importing it into the engine (no nesting yet)."
"$bin/qrv_probe" "$bin/LumTivora.so"
"$bin/import_probe" "$job"
