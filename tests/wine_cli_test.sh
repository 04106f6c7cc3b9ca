#!/usr/bin/env bash
# lantra-cli.exe under Wine as a user runs it: Unix-style paths are arguments, not options; a
# failed run leaves the earlier result as it was and no file of its own; a result that would
# replace a table, or a device as the report, is refused before anything is written, however the
# path is spelt, and a report never takes the place of the result under its short name; a
# read-only result is left as it was; the report names the code page it read; "/?" asks for the
# help.
# Usage: wine_cli_test.sh LANTRA_CLI_EXE EXAMPLES_FOLDER
set -euo pipefail
root=$(realpath "$(dirname "$0")/..")
cli=$(realpath "$1")
examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# run EXPECTED_STATUS ARGUMENTS...: lantra-cli.exe in $work, its output in $work/out and err.
run() {
  local expected=$1 status=0
  shift
  (cd "$work" && "$root/scripts/wine-run" "$cli" "$@" >"$work/out" 2>"$work/err") || status=$?
  [ "$status" -eq "$expected" ] ||
    fail "lantra-cli.exe $* exited $status, not $expected: $(cat "$work/out" "$work/err")"
}
leftovers() { find "$work" -maxdepth 1 -name '.lantra-*' | wc -l; }

cp "$examples/content.txt" "$examples/code.txt" "$work/"

# Paths that begin with "/" are the usual form under Wine, and valid paths on Windows.
run 0 -o "$work/result.txt" "$work/content.txt" "$work/code.txt"
grep -q "written to $work/result.txt" "$work/out" || fail "unexpected output: $(cat "$work/out")"
cp "$work/result.txt" "$work/earlier.txt"

# "/?" asks for the help, as of Windows' own tools.
run 0 '/?'
grep -q "^Usage: lantra-cli" "$work/out" || fail "/? gave no help: $(cat "$work/out" "$work/err")"

# A mistyped code table, and a code table that joins nothing: exit 3, the earlier result kept.
printf 'zz\tq\r\n' >"$work/nomatch.txt"
for table in missing.txt nomatch.txt; do
  run 3 -o result.txt content.txt "$table"
  cmp -s "$work/result.txt" "$work/earlier.txt" || fail "a failed run ($table) changed the result"
  [ "$(leftovers)" -eq 0 ] || fail "a failed run ($table) left a temporary file"
done

# A table's path in the quotes of Explorer's "copy as path", which Windows takes for no name at
# all, or with a TAB after it: what is wrong with it as typed is the cause.
run 2 -o result.txt '"content.txt"' code.txt
grep -q 'the path of the content table holds quotes: "content.txt"' "$work/err" ||
  fail "a quoted content table was not told so: $(cat "$work/err")"
run 3 -o result.txt content.txt "$(printf 'code.txt\t')"
grep -q "the path of the code table begins or ends with a space" "$work/err" ||
  fail "a code table path ending in a TAB was not told so: $(cat "$work/err")"
cmp -s "$work/result.txt" "$work/earlier.txt" || fail "a mistyped table changed the result"

# The code table under another spelling: a usage error, the table untouched.
cp "$work/code.txt" "$work/code-before.txt"
for spelling in CODE.TXT ./code.txt "$(printf 'Z:%s\\code.txt' "${work//\//\\}")"; do
  run 1 -o "$spelling" content.txt code.txt
  grep -q "code table" "$work/err" || fail "the clash ($spelling) was not named: $(cat "$work/err")"
  cmp -s "$work/code.txt" "$work/code-before.txt" || fail "the code table was changed ($spelling)"
done
[ "$(leftovers)" -eq 0 ] || fail "a refused run left a temporary file"

# A report and a result that do not exist yet, one of them under the system's own "\??\" prefix:
# one file, refused before the work.
run 1 -o new.txt --report "$(printf '\\??\\Z:%s\\new.txt' "${work//\//\\}")" content.txt code.txt
grep -q "result" "$work/err" || fail "the report's clash was not named: $(cat "$work/err")"
[ ! -e "$work/new.txt" ] || fail "a refused run wrote the result"

# A report under the short name that the new result gets once it is written (Windows makes one
# for a long name): no file had that name when the names were compared, and the report must not
# take the result's place afterwards. The result stays; the report is lost, exit 4.
touch "$work/longresultname.txt"
short=$(cd "$work" && "$root/scripts/wine-run" cmd /c 'dir /x longresultname.txt' 2>/dev/null |
  tr -d '\r' | awk '/longresultname/ { print $(NF - 1) }')
rm "$work/longresultname.txt"
[ -n "$short" ] || fail "Wine gave longresultname.txt no short name"
run 4 -o longresultname.txt --report "$short" content.txt code.txt
grep -q "is the result file, which it would replace" "$work/err" ||
  fail "the report under the result's short name was not refused: $(cat "$work/err")"
cmp -s "$work/longresultname.txt" "$work/earlier.txt" ||
  fail "the report under the result's short name replaced the result"
[ "$(leftovers)" -eq 0 ] || fail "a refused report left a temporary file"

# A device as the report is refused before the work; a read-only result is left as it was.
rm -f "$work/result.txt"
run 1 -o result.txt --report NUL content.txt code.txt
[ ! -e "$work/result.txt" ] || fail "the result was written although the report NUL was refused"
cp "$work/earlier.txt" "$work/result.txt"
chmod a-w "$work/result.txt"
run 3 -o result.txt content.txt code.txt
cmp -s "$work/result.txt" "$work/earlier.txt" || fail "a read-only result was replaced"
[ "$(leftovers)" -eq 0 ] || fail "a refused run left a temporary file"
# The report names the code page that a table without a mark was read in: GBK on a Chinese
# system; on a Western one its own, in which a GBK table turns into other characters.
printf '\xc4\xe3\xba\xc3\tx\r\n' >"$work/gbk-content.txt"
printf '\xc4\xe3\xba\xc3\tq\n' >"$work/gbk-code.txt"
run 0 -o gbk.txt --report - gbk-content.txt gbk-code.txt
grep -q "content table: 8 bytes, read as GBK, the ANSI code page (detected)" "$work/err" ||
  fail "the report did not name GBK: $(cat "$work/err")"
(cd "$work" && . "$root/scripts/lib.sh" && wine_environment &&
  env LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 wine "$cli" -o gbk.txt --report - gbk-content.txt \
    gbk-code.txt >"$work/out" 2>"$work/err" </dev/null) || fail "the run on a Western system failed"
grep -q "content table: 8 bytes, read as code page 1252, the ANSI code page (detected)" \
  "$work/err" || fail "the report did not name code page 1252: $(cat "$work/err")"
echo "lantra-cli.exe under Wine: ok"
