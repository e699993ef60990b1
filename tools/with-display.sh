#!/usr/bin/env bash
# Runs a command with an X display. With DISPLAY set it runs as is; otherwise
# it gets a private Xvfb of its own (1920x1080, 24-bit), which ends with it.
# -displayfd lets the server pick a free display number itself, so many of
# these can start at once (ctest -j) without racing for the same number.
set -u
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

dir=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/fd" 2>"$dir/xvfb.log" &
xvfb_pid=$!
display=""
read -r -t 30 display <"$dir/fd" || true
if [ -z "$display" ]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export PANE_TEST_OWN_DISPLAY=1
"$@"
