#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main job.
# Usage: ./run.sh [job-file]
set -euo pipefail
cd "$(dirname "$0")"
. tools/install-deps.sh
suite_install_deps

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build"

job="${1:-examples/two_pieces.xml}"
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
