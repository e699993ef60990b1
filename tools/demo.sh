#!/usr/bin/env bash
# The main job: run Panehost inside a stand-in parent window on a sample page.
# Until the host can start, this lists what the build produced.
set -eu
build=${1:-build}
echo "Built programs and libraries in $build:"
find "$build" -maxdepth 3 -type f \( -name 'Panehost' -o -name 'libDatamend.so' \) -print
