#!/usr/bin/env bash
# The real program without a display, then under a virtual X server, driven by the keyboard as a
# user would: two copies side by side, Generate with the example tables, the message for an empty
# code table, a third copy whose result goes beyond its file-size limit, Escape.
# The desktop's xdg-open is replaced by one that records what it was given.
# Usage: dialog_session_test.sh LANTRA LANTRA_CLI EXAMPLES_FOLDER
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
lantra=$1
cli=$2
examples=$3

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

one_exited() { exited "$first" || exited "$second"; }

# Without a display, the program says so and ends, where Qt would abort.
status=0
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$lantra" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "without a display: exit status $status, not 1: $said"
[ "$said" = "lantra: no display to show the dialog on (DISPLAY is not set); lantra-cli makes hint tables without one" ] ||
  fail "without a display: $said"

# A display that is named but cannot be reached: said so, status 1, never Qt's abort.
free=90
while [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done
status=0
said=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$free "$lantra" 2>&1 >/dev/null) ||
  status=$?
[ "$status" -eq 1 ] || fail "an unreachable display: exit status $status, not 1: $said"
grep -qx "lantra: the display to show the dialog on cannot be reached (DISPLAY=:$free); lantra-cli makes hint tables without one" <<<"$said" ||
  fail "an unreachable display: $said"

start_xvfb "$work"
pids+=("$XVFB_PID")
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work TMPDIR=$work/tmp
mkdir -p "$work/tmp" "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

title='^kesu编码提示码表生成工具$'
"$lantra" & first=$!
pids+=("$first")
wait_for 20 count_is "$title" 1 || fail "the dialog did not appear"
"$lantra" & second=$!
pids+=("$second")
wait_for 20 count_is "$title" 2 || fail "a second copy did not open a second dialog"

# The focus starts on Generate; Tab leads to the code table, its Browse, the content table.
window=$(windows "$title" | head -1)
xdotool windowfocus --sync "$window"
xdotool key Tab
xdotool type --delay 2 "$examples/code.txt"
xdotool key Tab Tab
xdotool type --delay 2 "$examples/content.txt"
xdotool key Return
wait_for 20 test -s "$work/opened" || fail "Enter did not open the result file"
result=$work/tmp/Lantra_result.txt
grep -qx "file://$result\|$result" "$work/opened" || fail "opened $(cat "$work/opened"), not $result"
"$cli" -o "$work/expected.txt" "$examples/content.txt" "$examples/code.txt" >/dev/null
cmp "$result" "$work/expected.txt" || fail "the result differs from lantra-cli's"

# Generate with every field empty, in the other copy: the first message, closed with Enter.
other=$(windows "$title" | grep -vx "$window" | head -1)
xdotool windowfocus --sync "$other"
xdotool key Return
wait_for 20 count_is '^生成错误$' 1 || fail "no message for the empty code table"
xdotool windowfocus --sync "$(windows '^生成错误$')"
xdotool key Return
wait_for 20 count_is '^生成错误$' 0 || fail "the message did not close"

# A write beyond the file-size limit fails, and the dialog says so, in a copy started under the
# limit: the earlier result stays, and no temporary file either.
for i in $(seq 100); do printf 'w%d\th%d\r\n' "$i" "$i"; done >"$work/content-100.txt"
for i in $(seq 100); do printf 'w%d\tc%d\r\n' "$i" "$i"; done >"$work/code-100.txt"
cp "$result" "$work/earlier.txt"
(ulimit -f 1 && exec "$lantra") & limited=$!
pids+=("$limited")
wait_for 20 count_is "$title" 3 || fail "a copy under a file-size limit did not appear"
third=$(windows "$title" | grep -vx "$window" | grep -vx "$other" | head -1)
xdotool windowfocus --sync "$third"
xdotool key Tab
xdotool type --delay 2 "$work/code-100.txt"
xdotool key Tab Tab
xdotool type --delay 2 "$work/content-100.txt"
xdotool key Return
wait_for 20 count_is '^生成错误$' 1 || fail "no message for a result beyond the file-size limit"
exited "$limited" && fail "the file-size limit ended the dialog"
cmp -s "$result" "$work/earlier.txt" || fail "a failed write changed the earlier result"
[ -z "$(find "$work/tmp" -name '.lantra-*')" ] || fail "a failed write left a temporary file"
xdotool windowfocus --sync "$(windows '^生成错误$')"
xdotool key Return
wait_for 20 count_is '^生成错误$' 0 || fail "the message did not close"
xdotool windowfocus --sync "$third"
xdotool key Escape
wait_for 20 exited "$limited" || fail "Escape did not end the limited copy"

# Escape ends one copy and leaves the other; then the other.
xdotool windowfocus --sync "$other"
xdotool key Escape
wait_for 20 count_is "$title" 1 || fail "Escape did not close the dialog"
wait_for 20 one_exited || fail "closing the dialog did not end its copy"
if exited "$first" && exited "$second"; then fail "one Escape ended both copies"; fi
xdotool windowfocus --sync "$window"
xdotool key Escape
wait_for 20 exited "$first" || fail "Escape did not end the first copy"
wait_for 20 exited "$second" || fail "Escape did not end the second copy"
echo "dialog session: ok"
