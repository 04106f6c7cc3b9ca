#!/usr/bin/env bash
# Checks the Debian package without installing it: its control fields, exactly the files it holds,
# its documents (manual pages that list the options that lantra-cli --help lists, a copyright
# file in the machine-readable format, a changelog whose latest entry is the package's version),
# lintian's verdict, and its lantra-cli, run from the extracted package on the examples that it
# ships, whose result must be the reference's byte for byte.
#
#   package_test.sh PACKAGE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$(realpath "$1")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

field() { dpkg-deb -f "$package" "$1"; }
version=$(field Version)
[ "$(basename "$package")" = "lantra_${version}_amd64.deb" ] ||
  fail "the package $(basename "$package") is not named lantra_${version}_amd64.deb"
[ "$(field Package)" = lantra ] || fail "the package is named $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "the package is for $(field Architecture)"
# The libraries come from dpkg-shlibdeps, with the versions that the programs need.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," == *", $library (>= "* ]] || fail "Depends lacks $library: $depends"
done
[[ ", $depends," == *", qt6-qpa-plugins,"* ]] || fail "Depends lacks qt6-qpa-plugins: $depends"
recommends=$(field Recommends)
for recommended in qt6-translations-l10n xdg-utils fonts-noto-cjk; do
  [[ "$recommends" == *"$recommended"* ]] || fail "Recommends lacks $recommended: $recommends"
done

files=(
  usr/bin/lantra
  usr/bin/lantra-cli
  usr/share/applications/lantra.desktop
  usr/share/doc/lantra/README.md
  usr/share/doc/lantra/changelog.gz
  usr/share/doc/lantra/copyright
  usr/share/doc/lantra/examples/code.txt
  usr/share/doc/lantra/examples/content.txt
  usr/share/icons/hicolor/16x16/apps/lantra.png
  usr/share/icons/hicolor/256x256/apps/lantra.png
  usr/share/icons/hicolor/32x32/apps/lantra.png
  usr/share/icons/hicolor/48x48/apps/lantra.png
  usr/share/icons/hicolor/scalable/apps/lantra.svg
  usr/share/man/man1/lantra-cli.1.gz
  usr/share/man/man1/lantra.1.gz
)
expected=$(printf '%s\n' "${files[@]}" | sort)
actual=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
[ "$actual" = "$expected" ] ||
  fail "the package holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"

tree=$work/tree
dpkg-deb -x "$package" "$tree"
doc=$tree/usr/share/doc/lantra

# The manual pages render at 80 columns without a complaint of groff's, the dialog's longest
# messages included. lantra-cli's page describes every option that --help lists, and no other.
cli=$tree/usr/bin/lantra-cli
for page in lantra lantra-cli; do
  MANWIDTH=80 man --warnings -E UTF-8 -l "$tree/usr/share/man/man1/$page.1.gz" \
    >"$work/$page.txt" 2>"$work/$page.err" || fail "man $page failed"
  [ ! -s "$work/$page.err" ] || fail "man $page: groff warns: $(cat "$work/$page.err")"
  grep -q "^NAME" "$work/$page.txt" || fail "the manual page of $page has no NAME"
done
help_options=$("$cli" --help | sed -n '/^Options:/,/^$/p' |
  grep -oE '^ +(-[A-Za-z], )?--[a-z-]+' | tr ',' '\n' | tr -d ' ' | sort)
page_options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' "$work/lantra-cli.txt" | grep -E '^ {7}-' |
  grep -oE '(^| )--?[A-Za-z][a-z-]*' | tr -d ' ' | sort)
[ -n "$help_options" ] || fail "lantra-cli --help lists no option"
[ "$help_options" = "$page_options" ] ||
  fail "lantra-cli --help lists:"$'\n'"$help_options"$'\n'"its manual page:"$'\n'"$page_options"
for section in "EXIT STATUS" FILES EXAMPLES; do
  grep -q "^$section" "$work/lantra-cli.txt" || fail "the manual page of lantra-cli has no $section"
done

# The copyright file is machine-readable, and every licence that it names is given in full.
/usr/bin/python3 - "$doc/copyright" <<'EOF' || fail "the copyright file is not machine-readable"
import sys
from debian import copyright

with open(sys.argv[1], encoding="utf-8") as f:
    try:
        document = copyright.Copyright(f, strict=True)
    except (copyright.Error, ValueError) as error:
        sys.exit(str(error))
texts = {p.license.synopsis for p in document.all_license_paragraphs()}
for paragraph in document.all_files_paragraphs():
    if not paragraph.copyright:
        sys.exit(f"{paragraph.files}: no Copyright field")
    if not paragraph.license.text and paragraph.license.synopsis not in texts:
        sys.exit(f"{paragraph.files}: the licence {paragraph.license.synopsis} is not given")
EOF

# The changelog's latest entry is this version of this package.
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = lantra ] ||
  fail "the changelog is not lantra's"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not version $version"

# No error and no warning; lintian's informational tags are printed.
if lintian --fail-on error,warning --display-info "$package" >"$work/lintian.txt" 2>&1; then
  grep -E '^I: ' "$work/lintian.txt" || true
else
  fail "lintian:"$'\n'"$(grep -E '^[EWIP]: ' "$work/lintian.txt" || cat "$work/lintian.txt")"
fi

# The programs find every library that they are linked with.
for program in lantra lantra-cli; do
  missing=$(ldd "$tree/usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program misses libraries: $missing"
done

# The extracted lantra-cli on the shipped examples: the reference's records, to --output and to
# the default result file.
[ "$("$cli" --version)" = "lantra-cli $version" ] || fail "lantra-cli --version: $("$cli" --version)"
/usr/bin/python3 - "$root/tests/reference" "$doc/examples" "$work/expected.txt" <<'EOF'
import sys

sys.path.insert(0, sys.argv[1])
import hint_table_reference as reference

examples, out = sys.argv[2], sys.argv[3]
with open(f"{examples}/content.txt", "rb") as f:
    content = f.read()
with open(f"{examples}/code.txt", "rb") as f:
    code = f.read()
status, table = reference.generate(content, code, reference.units_of("["), reference.units_of("]"))
if status != reference.EXIT_OK:
    sys.exit(f"the reference joins nothing from the examples (status {status})")
with open(out, "wb") as f:
    f.write(table)
EOF
mkdir "$work/tmp"
(
  cd "$doc/examples"
  "$cli" --prefix '[' --suffix ']' -o "$work/output.txt" content.txt code.txt >/dev/null
  TMPDIR=$work/tmp "$cli" --prefix '[' --suffix ']' content.txt code.txt >/dev/null
) || fail "lantra-cli failed on the examples"
cmp "$work/expected.txt" "$work/output.txt" || fail "--output: not the reference's hint table"
cmp "$work/expected.txt" "$work/tmp/Lantra_result.txt" ||
  fail "the default result: not the reference's hint table"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) in the package $package" >&2
  exit 1
fi
echo "The package $(basename "$package") ($(du -k "$package" | cut -f1) KiB) holds what it should," \
  "lintian finds no error or warning, and its lantra-cli writes the reference's hint table."
