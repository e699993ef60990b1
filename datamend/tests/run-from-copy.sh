#!/usr/bin/env bash
# Runs a test program from a copy in a private temporary folder, because the
# library puts its backup copies beside the calling executable: they land in
# that folder, which is removed afterwards, never in the build tree.
# usage: run-from-copy.sh PROGRAM [ARGS...]
# The copy runs in the folder as `PROGRAM-COPY FOLDER ARGS...`.
set -eu
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/datamend-caller.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/"
cd "$work"
"$work/$(basename "$program")" "$work" "$@"
