#!/usr/bin/env bash
# The main job, end to end. First Datamend: a project file is upgraded
# through libDatamend.so (tools/demo-upgrade.sh). Then Panehost: the parent
# stand-in starts Panehost inside its window on a sample page with Chinese
# text; the page talks to the parent through JS_VM (setCaption, getJson) and
# shows a text the parent sends it (kind 1), which it answers with setJson; a
# screenshot of the parent window is saved, and the message log is printed.
# Without a display it runs on a private Xvfb and ends by itself; with a
# real display the window stays until it is closed.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if [ -z "${DISPLAY:-}" ]; then
  exec "$here/with-display.sh" "$0" "$build"
fi
headless=${PANE_TEST_OWN_DISPLAY:-}

"$here/demo-upgrade.sh" "$build"
echo

panehost="$build/host/app/Panehost"
standin="$build/tools/parent_standin/parent_standin"
for program in "$panehost" "$standin"; do
  [ -x "$program" ] || { echo "demo: $program is missing; run 'make build' first" >&2; exit 1; }
done

out="$build/demo"
mkdir -p "$out"
page="$out/sample.html"
shot="$out/panehost-demo.png"
log="$out/messages.log"
rm -f "$shot" "$log"
cat >"$page" <<'HTML'
<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Panehost 示例</title>
<style>
  body { margin: 0; font-family: "WenQuanYi Micro Hei", sans-serif; background: #f4f1e8; color: #222; }
  header { background: #2d5d8a; color: #fff; padding: 18px 24px; font-size: 26px; }
  table { border-collapse: collapse; margin: 24px; font-size: 18px; }
  td, th { border: 1px solid #9aa; padding: 6px 14px; }
  th { background: #dde6ee; }
  td.n { text-align: right; }
  #parent { margin: 0 24px; font-size: 18px; color: #2d5d8a; }
</style>
<script>
// The parent's texts arrive as Base64 of UTF-8.
function GetJsonCallback(b64) {
  var bytes = Uint8Array.from(atob(b64), function (c) { return c.charCodeAt(0); });
  var text = new TextDecoder('utf-8').decode(bytes);
  document.getElementById('parent').textContent = '父窗口: ' + JSON.parse(text).greeting;
  JS_VM.setJson(JSON.stringify({received: true}));
}
window.addEventListener('load', function () {
  JS_VM.setCaption('工程造价 · 分部分项清单');
  JS_VM.getJson(JSON.stringify({page: 'sample', rows: 3}));
});
</script>
</head>
<body>
<header>工程造价 · 分部分项清单</header>
<table>
  <tr><th>编码</th><th>项目名称</th><th>单位</th><th>工程量</th><th>综合单价</th></tr>
  <tr><td>010101001</td><td>平整场地</td><td>m²</td><td class="n">1,250.00</td><td class="n">3.85</td></tr>
  <tr><td>010401003</td><td>实心砖墙</td><td>m³</td><td class="n">86.40</td><td class="n">412.60</td></tr>
  <tr><td>010502001</td><td>矩形柱 C30</td><td>m³</td><td class="n">24.75</td><td class="n">568.12</td></tr>
</table>
<p id="parent">等待父窗口…</p>
</body>
</html>
HTML

# Ceiling for each wait; the engine starts in a second or two.
ceiling=60
coproc SI { exec "$standin" --size 800x600 "$panehost" "-o:$page" 2>>"$out/panehost.stderr"; }
si_pid=$SI_PID
exec 3<&"${SI[0]}" 4>&"${SI[1]}"
# Only 3 and 4 stay open, so closing 4 is the stand-in's end of input.
eval "exec ${SI[0]}<&- ${SI[1]}>&-"

# Reads stand-in lines into the log until one starts with $1.
wait_for() {
  local line deadline=$((SECONDS + ceiling))
  while [ $SECONDS -lt $deadline ]; do
    if IFS= read -r -t 1 line <&3; then
      # Answers to our own polling are not messages; keep them out of the log.
      case "$line" in TITLE*) ;; *) echo "$line" >>"$log" ;; esac
      case "$line" in "$1"*) REPLY_LINE=$line; return 0 ;; esac
    fi
  done
  echo "demo: no '$1' from the stand-in within ${ceiling}s" >&2
  return 1
}

wait_for "CM_BROWSER_READY"
# The caption follows the page once it is shown.
deadline=$((SECONDS + ceiling))
while :; do
  echo title >&4
  wait_for "TITLE"
  [ "$REPLY_LINE" = "TITLE file://$page" ] && break
  [ $SECONDS -lt $deadline ] || { echo "demo: the page did not load" >&2; exit 1; }
  sleep 0.3
done
# The page's own messages: its caption, then its getJson text as a block.
wait_for "WM_SETTEXT"
wait_for "BLOCK"
# A text for the page; the page shows it and answers with setJson (kind 2).
echo 'text {"greeting":"你好，页面"}' >&4
wait_for "BLOCK"
# Give the engine a moment to paint the page it has loaded.
sleep 1
echo "screenshot $shot" >&4
wait_for "SCREENSHOT"

if [ -n "$headless" ]; then
  echo quit >&4
  # Panehost ends in order on the stand-in's SIGTERM (EXITED 0), or is
  # killed when it takes too long.
  while IFS= read -r -t "$ceiling" line <&3; do
    echo "$line" >>"$log"
    case "$line" in EXITED*|KILLED*) break ;; esac
  done
else
  echo "Panehost runs inside the stand-in's window; close that window to end."
  # With its input closed the stand-in ends as soon as Panehost has ended.
  exec 4>&-
  while IFS= read -r line <&3; do
    echo "$line" >>"$log"
    case "$line" in EXITED*|KILLED*) break ;; esac
  done
fi
exec 4>&-
wait "$si_pid" 2>/dev/null || true

echo "Screenshot: $shot"
echo "Message log ($log):"
sed 's/^/  /' "$log"
