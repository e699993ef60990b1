#!/usr/bin/env bash
# Datamend's main job, end to end: a project file of format version 10.00
# (p.VOZ, made with our own database code) is upgraded to 16.00 through
# libDatamend.so, called the way the parent application calls it; the
# members before and after, the converted file p.JGCX and the backup copy
# beside the calling program are printed.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

library="$build/datamend/libDatamend.so.1"
fixture="$build/datamend/tests/datamend_project_fixture"
caller="$build/tools/upgrade_caller/upgrade_caller"
for program in "$library" "$fixture" "$caller"; do
  [ -e "$program" ] || { echo "demo: $program is missing; run 'make build' first" >&2; exit 1; }
done

# The backup copy goes beside the calling program, so the caller runs from
# a copy in the demo's own folder.
out="$build/demo/upgrade"
rm -rf "$out"
mkdir -p "$out/parent"
cp "$caller" "$out/parent/"

"$fixture" make "$out/p.VOZ" 10.00
echo "Before: $out/p.VOZ"
"$fixture" describe "$out/p.VOZ" | sed 's/^/  /'
"$out/parent/upgrade_caller" "$library" 16.00 10.00 "$out/p.VOZ"
echo "After: $out/p.JGCX"
"$fixture" describe "$out/p.JGCX" | sed 's/^/  /'
echo "Backup copy:"
find "$out/parent/Back" -type f | sed 's/^/  /'
