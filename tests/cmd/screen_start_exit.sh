#!/bin/sh
# Runs korvane-cmd ($1) `gif_screen_start` without a display $2 times (default 20): each run answers the
# recording's id and ends at once, while its capture thread is still under way. Every run must exit 0 with
# nothing on standard error but the capture's own line, so that a crash or a sanitizer's report fails it.
# Prints "clean N of N".
set -u
cmd="$1"
runs="${2:-20}"
args='{"x":0,"y":0,"w":64,"h":64,"fps":10,"duration":1,"maxWidth":0,"delayMs":0,"loopCount":0}'
err=$(mktemp "${TMPDIR:-/tmp}/korvane-screen-start.XXXXXX")
trap 'rm -f "$err"' EXIT
clean=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$cmd" gif_screen_start "$args" 2>"$err")
  status=$?
  if [ "$status" -eq 0 ] && echo "$out" | grep -qx '[0-9][0-9]*' && ! grep -qv '^\[gif-screen\] 抓帧失败: ' "$err"; then
    clean=$((clean + 1))
  else
    echo "run $i: exit $status, answer '$out'"
    cat "$err"
  fi
done
echo "clean $clean of $runs"
