#!/usr/bin/env bash
# Runs one libFuzzer program for $FUZZ_SECONDS (default 10) on a working
# corpus in the build tree, started from the committed seeds.
# usage: run-fuzzer.sh FUZZER CORPUS_DIR [SEEDS_DIR]
set -eu
fuzzer=$1
corpus=$2
seeds=${3:-}
seconds=${FUZZ_SECONDS:-10}
mkdir -p "$corpus"
args=("$corpus")
[ -n "$seeds" ] && [ -d "$seeds" ] && args+=("$seeds")
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=0 -close_fd_mask=1 "${args[@]}"
