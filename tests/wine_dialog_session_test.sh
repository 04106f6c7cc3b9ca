#!/usr/bin/env bash
# Lantra.exe under Wine on a virtual X server, driven by the keyboard as a user would: the dialog
# opens centred; Generate with every field empty, Browse for the code table (its name typed
# without extension), a content table that cannot be read, then Generate with the example
# tables, whose result must be lantra-cli.exe's byte for byte: first with no program associated
# with text files, where a box tells the number of records and the result's path, then opened
# with Notepad; Escape ends the program.
# The messages' marked fields are checked by typing into them: had the focus stayed elsewhere,
# or the old text not been selected, the paths would come out wrong.
# Usage: wine_dialog_session_test.sh LANTRA_EXE LANTRA_CLI_EXE EXAMPLES_FOLDER WINDOW_TEXTS_EXE
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
# A prefix of its own, whose Wine server and programs the test starts and ends.
prefix=wine-desktop
wine_environment "$prefix"
lantra=$1
cli=$2
examples=$(realpath "$3")
window_texts=$4
# Wine is slow to start a program on a busy machine: generous bounds, never fixed sleeps.
limit=60

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  stop_wine "$prefix"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run_wine COMMAND...: a Windows program that runs to its end. Wine's output goes to files: a
# background process of Wine that inherited a pipe would keep it open.
run_wine() {
  timeout 120 wine "$@" >"$work/wine.out" 2>"$work/wine.err" </dev/null ||
    fail "wine $*: $(cat "$work/wine.out" "$work/wine.err")"
}
# Lantra's own windows: the dialog, and the message box or the file dialog above it.
own_windows_are() { [ "$(xdotool search --onlyvisible --pid "$lantra_pid" 2>/dev/null | wc -l)" -eq "$1" ]; }
# type_into WINDOW KEYS...: gives the window the keyboard, then types each text (a key name
# when it starts with "+").
type_into() {
  xdotool windowfocus --sync "$1"
  shift
  local text
  for text in "$@"; do
    case "$text" in
      +*) xdotool key "${text#+}" ;;
      *) xdotool type --delay 10 "$text" ;;
    esac
  done
}
# close_message WHAT [LINE...]: the message box "生成错误" appears, holds each LINE of text, and
# goes with Enter.
close_message() {
  wait_for "$limit" count_is '^生成错误$' 1 || fail "no message box: $1"
  local what=$1 line
  shift
  if [ $# -gt 0 ]; then
    run_wine "$window_texts" '生成错误'
    tr -d '\r' <"$work/wine.out" >"$work/message.txt"
    for line in "$@"; do
      grep -qxF -- "$line" "$work/message.txt" ||
        fail "$what: the message lacks the line '$line': $(cat "$work/message.txt")"
    done
  fi
  type_into "$(windows '^生成错误$')" +Return
  wait_for "$limit" count_is '^生成错误$' 0 || fail "the message box did not close"
}

start_xvfb "$work"
pids+=("$XVFB_PID")
# Built on first use; its desktop process starts now, on this display.
start_wine "$prefix"

# A fresh Wine prefix associates .txt with nothing; a prefix of an earlier run has Notepad.
timeout 120 wine reg delete 'HKCR\.txt' /f >/dev/null 2>&1 </dev/null || true

# What lantra-cli.exe writes for the example tables, and where: the dialog writes the same file.
content=$(windows_path "$examples/content.txt")
code=$(windows_path "$examples/code.txt")
run_wine "$cli" --prefix '[' --suffix ']' "$content" "$code"
result_path=$(sed -n 's/^[0-9]* records\? written to \(.*\)$/\1/p' "$work/wine.out" | tr -d '\r')
count=$(sed -n 's/^\([0-9]*\) records\? written to .*$/\1/p' "$work/wine.out")
case "$result_path" in
  [A-Z]:\\*\\Temp\\Lantra_result.txt) ;;
  *) fail "lantra-cli.exe wrote to '$result_path', not the temporary folder" ;;
esac
result=$(timeout 60 winepath -u "$result_path" 2>/dev/null)
mv "$result" "$work/expected.txt"

title='kesu编码提示码表生成工具'
wine "$lantra" >"$work/lantra.out" 2>&1 </dev/null &
lantra_pid=$!
pids+=("$lantra_pid")
wait_for "$limit" count_is "^$title\$" 1 || fail "the dialog did not appear"
dialog=$(windows "^$title\$")
# The template places the dialog at (0, 0); it opens centred on the 1024 x 768 screen, give or
# take its frame.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
(( (X + WIDTH / 2 - 512) ** 2 + (Y + HEIGHT / 2 - 384) ** 2 <= 40 ** 2 )) ||
  fail "the dialog opened at $X,$Y (${WIDTH}x$HEIGHT), not centred"

# The focus starts on Generate, the default button: Enter with every field empty.
type_into "$dialog" +Return
close_message "Generate with every field empty" '必须定义提示编码表。'
# The code table field has the focus: Tab leads to its Browse button.
type_into "$dialog" +Tab +space
wait_for "$limit" own_windows_are 2 || fail "Browse did not open the file dialog"
file_dialog=$(xdotool search --onlyvisible --pid "$lantra_pid" | grep -vx "$dialog")
# The name typed without its extension: the default one, txt, completes it.
type_into "$file_dialog" +ctrl+a "${code%.txt}" +Return
wait_for "$limit" own_windows_are 1 || fail "the file dialog did not close"

# From Browse, Tab leads to the content table: one that cannot be read.
missing=$(windows_path "$work/missing.txt")
type_into "$dialog" +Tab "$missing" +Return
# The message, a blank line, and the cause in a sentence of its own.
close_message "Generate with a content table that cannot be read" \
  '无法读取提示内容表，请确认提示内容表路径的访问权限。' '' "提示内容表“$missing”不存在。"
# The content table field has the focus, its text selected: the typed path replaces it.
type_into "$dialog" "$content" +Tab +Tab '[' +Tab ']' +Return

# No program takes the result: a box with the dialog's caption says where it is. The windows
# with that caption are the dialog and the box; the lines of the box's text are among theirs.
wait_for "$limit" count_is "^$title\$" 2 || fail "no box for a result that no program takes"
box=$(windows "^$title\$" | grep -vx "$dialog")
run_wine "$window_texts" "$title"
tr -d '\r' <"$work/wine.out" >"$work/texts.txt"
for line in "已生成 $count 条提示码。" "" "没有程序可以打开结果文件，它保存在：" "$result_path"; do
  grep -qxF -- "$line" "$work/texts.txt" ||
    fail "the box lacks the line '$line': $(cat "$work/texts.txt")"
done
type_into "$box" +Return
wait_for "$limit" count_is "^$title\$" 1 || fail "the box did not close"
cmp "$result" "$work/expected.txt" || fail "the result differs from lantra-cli.exe's"

# Windows opens text files with Notepad. The focus is back in the suffix field: Enter again.
run_wine reg add 'HKCR\.txt' /ve /d txtfile /f
type_into "$dialog" +Return

notepad='^Lantra_result.txt - '
opened_or_refused() { count_is "$notepad" 1 || count_is '^生成错误$' 1; }
wait_for "$limit" opened_or_refused || fail "the result file was not opened"
count_is '^生成错误$' 0 || fail "a message instead of the result: a path was typed elsewhere"
notepad_pid=$(xdotool getwindowpid "$(windows "$notepad")")
pids+=("$notepad_pid")
cmp "$result" "$work/expected.txt" || fail "the result differs from lantra-cli.exe's"
count_is "^$title\$" 1 || fail "Generate closed the dialog"
# Closed as a user closes it, so that the dialog becomes the active window again.
type_into "$(windows "$notepad")" +alt+F4
wait_for "$limit" exited "$notepad_pid" || fail "Notepad did not end"

type_into "$dialog" +Escape
wait_for "$limit" exited "$lantra_pid" || fail "Escape did not end Lantra.exe"
count_is "^$title\$" 0 || fail "the dialog is still there"
echo "Lantra.exe session under Wine: ok"
