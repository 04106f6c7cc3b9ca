"""Tests of lantra-cli as a user runs it: arguments, exit statuses, messages, result files.

Usage: lantra_cli_test.py LANTRA_CLI [unittest arguments]
"""

import contextlib
import os
import subprocess
import sys
import tempfile
import unittest

CLI = None  # set from the command line

NO_CONTENT = "无法读取提示内容表，请确认提示内容表路径的访问权限。"
NOTHING_GENERATED = "无法创建提示码表，请检查提示编码表、提示内容表文件格式是否符合kesu码表格式。"
MARK = b"\xFF\xFE"
# What a standard stream cannot take, with the system's reason: a full disk (/dev/full stands for
# it) and a pipe whose reader has gone.
UNWRITABLE = {"full disk": "No space left on device", "closed pipe": "Broken pipe"}


def utf16(text):
    return text.encode("utf-16-le")


def record(word, hint, prefix, code, suffix):
    return utf16(f"$kesucmd({word},{word}[{hint}])\t{prefix}{code}{suffix}\r\n")


class CliTestCase(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="lantra-cli-test-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def leftovers(self):
        return [name for name in os.listdir(self.folder) if name.startswith(".lantra-")]

    @contextlib.contextmanager
    def unwritable(self, kind):
        """A stream of UNWRITABLE to hand to lantra-cli as standard output or standard error."""
        if kind == "full disk":
            with open("/dev/full", "wb") as full:
                yield full
            return
        read, write = os.pipe()
        os.close(read)
        try:
            yield write
        finally:
            os.close(write)

    def run_cli(self, *args, env=None, preexec=None):
        """Runs lantra-cli in the test's folder, with a C locale: arguments are UTF-8 anyway."""
        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        environment.update(env or {})
        result = subprocess.run([CLI, *args], cwd=self.folder, env=environment, capture_output=True,
                                timeout=60, preexec_fn=preexec)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def assert_failure(self, args, status, message, cause_words):
        """The exit status, then the message on the first line of standard error and the cause
        on the second."""
        code, out, err = self.run_cli(*args)
        self.assertEqual(code, status, err)
        self.assertEqual(out, "")
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertEqual(lines[0], message)
        self.assertTrue(lines[1].startswith("lantra-cli: "), lines[1])
        for word in cause_words:
            self.assertIn(word, lines[1])

    def assert_usage_error(self, args, *words, env=None, exact=None):
        """Exit 1 and, in the GNU manner, what is wrong (`exact`, or holding `words`), then
        where to read more."""
        code, out, err = self.run_cli(*args, env=env)
        self.assertEqual((code, out), (1, ""), err)
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertTrue(lines[0].startswith("lantra-cli: "), err)
        self.assertEqual(lines[1], "Try 'lantra-cli --help' for more information.")
        self.assertNotIn("Error", lines[0])
        if exact is not None:
            self.assertEqual(lines[0], "lantra-cli: " + exact)
        for word in words:
            self.assertIn(word, lines[0])


class ExitStatusTest(CliTestCase):
    def test_records_written(self):
        self.write("content.txt", b"ab\tx\r\ncd\ty\r\n")
        self.write("code.txt", b"ab\tc\ncd\td\nef\te")
        args = ["--prefix", "p", "--suffix", "s", "-o", "out.txt", "content.txt", "code.txt"]
        code, out, err = self.run_cli(*args)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "2 records written to out.txt\n")
        records = record("ab", "x", "p", "c", "s") + record("cd", "y", "p", "d", "s")
        self.assertEqual(self.read("out.txt"), MARK + records)

    def test_text_that_no_record_took_is_warned_of(self):
        """A run that wrote its result names on standard error what the tables hold but no record
        took, and still exits 0; --quiet keeps the warnings and drops the count."""
        warning = "lantra-cli: warning: "
        cases = [
            ("a last record without CR LF", b"ab\tx\r\ncd\ty", b"ab\tc",
             ["the last line of the content table content.txt does not end in CR LF and was "
              "not read"]),
            ("LF line breaks after records", b"ab\tx\r\ncd\ty\nef\tz\n", b"ab\tc",
             ["from line 2 on, the content table content.txt uses LF line breaks, which do not "
              "end a record: the text from there on was not read"]),
            ("lines run together by a lone CR", b"ab\tx\rcd\ty\r\n", b"ab\tc",
             ["from line 1 on, the content table content.txt has lone CR line breaks inside "
              "records that end in CR LF later: the lines up to each CR LF ran together into "
              "one record"]),
            ("a NUL in the content table inside a line", b"ab\tx\r\ncd\t\0y\r\nef\tz\r\n",
             b"ab\tc",
             ["the content table content.txt holds a NUL character on line 2, where its text "
              "ends: 9 units after it were not read"]),
            ("a NUL in the code table", b"ab\tx\r\ncd\ty\r\n", b"ab\tc\r\n\0d",
             ["the code table code.txt holds a NUL character on line 2, where its text ends: 1 "
              "unit after it was not read"]),
            ("a NUL that ends the file hides nothing", b"ab\tx\r\n\0", b"ab\tc", []),
            ("blank lines after the last record hide nothing", b"ab\tx\r\n\r\n\r\n", b"ab\tc", []),
        ]
        for name, content, code, warnings in cases:
            with self.subTest(name):
                self.write("content.txt", content)
                self.write("code.txt", code)
                status, out, err = self.run_cli("-o", "out.txt", "content.txt", "code.txt")
                self.assertEqual((status, out), (0, "1 record written to out.txt\n"))
                self.assertEqual(err.splitlines(), [warning + line for line in warnings])
                self.assertEqual(self.run_cli("-q", "-o", "out.txt", "content.txt", "code.txt"),
                                 (0, "", err))

    def test_one_record_is_singular(self):
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        code, out, _ = self.run_cli("-o", "out.txt", "content.txt", "code.txt")
        self.assertEqual((code, out), (0, "1 record written to out.txt\n"))
        self.assertEqual(len(self.read("out.txt")), 2 + 2 * len("$kesucmd(ab,ab[x])\tc\r\n"))

    def test_empty_content_index(self):
        """Exit 2, and no result file is written."""
        os.mkdir(self.path("folder"))
        self.write("code.txt", b"ab\tc")
        cases = [
            ("missing file", None, ["cannot open", "missing.txt", "No such file or directory"]),
            ("a folder", "folder", ["cannot open", "folder", "Is a directory"]),
            ("empty file", b"", ["is empty", "content.txt"]),
            ("mark alone", b"\xEF\xBB\xBF", ["is empty", "content.txt"]),
            ("LF line ends", b"ab\tx\nab\ty\n", ["CR LF", "content.txt", "uses LF line breaks"]),
            ("lone CR line ends", b"ab\tx\rab\ty\r", ["CR LF", "uses lone CR line breaks"]),
            ("UTF-16 without a mark", "ab\tx\r\n".encode("utf-16le"),
             ["NUL", "--content-encoding utf-16le"]),
            ("no line end", b"ab\tx", ["CR LF", "content.txt"]),
            ("a name of nothing but spaces", "   ", ["begins or ends with a space"]),
            ("no TAB", b"ab x\r\n", ["TAB", "content.txt"]),
        ]
        for name, content, cause in cases:
            with self.subTest(name):
                if content is None:
                    table = "missing.txt"
                elif isinstance(content, str):
                    table = content
                else:
                    table = self.write("content.txt", content)
                self.assert_failure(["-o", "out.txt", table, "code.txt"], 2, NO_CONTENT, cause)
                self.assertFalse(os.path.exists(self.path("out.txt")))

    def test_the_nul_advice_only_where_it_can_be_the_reason(self):
        """A NUL ends a table's text; UTF-16 without a mark is named only for a table without a
        mark whose encoding was detected."""
        self.write("code.txt", b"ab\tc")
        utf16 = "ab\tx\r\n".encode("utf-16le")
        plain = ("lantra-cli: the content table content.txt holds a NUL character on line 1, "
                 "where its text ends")
        cases = [
            ("without a mark, detected", [], utf16, plain + ": a UTF-16 file without a byte-order "
             "mark reads so; save it with a mark, or give --content-encoding utf-16le"),
            ("a UTF-16LE mark, then a NUL", [], b"\xFF\xFE\x00", plain),
            ("UTF-32LE", [], "ab\tx\r\n".encode("utf-32"), plain),
            # The forced encoding is named, and what its decoding made of the mark.
            ("UTF-16LE with its mark, forced to UTF-8", ["--content-encoding", "utf-8"],
             b"\xFF\xFE" + utf16,
             plain + "; the content table was read as UTF-8, as --content-encoding says\n"
             "lantra-cli: warning: the content table content.txt, read as UTF-8, holds 2 "
             "malformed byte sequences, the first on line 1: each was read as U+FFFD"),
        ]
        for name, options, content, cause in cases:
            with self.subTest(name):
                self.write("content.txt", content)
                code, _, err = self.run_cli(*options, "-o", "out.txt", "content.txt", "code.txt")
                self.assertEqual(code, 2, err)
                self.assertEqual(err.splitlines(), [NO_CONTENT] + cause.splitlines())

    def test_the_encodings_behind_a_failure_are_named(self):
        """An encoding that an option forced may be the wrong one, and so may the ANSI code page
        that one stray byte makes of a UTF-8 table: the cause names them, and a warning the
        malformed input with its line."""
        cases = [
            ("a content table forced to UTF-16LE", ["--content-encoding", "UTF-16LE"],
             b"ab\tx\r\n", b"ab\tc\n", 2,
             ["no line of the content table content.txt ends with CR LF; a record counts only "
              "when it does; the content table was read as UTF-16LE, as --content-encoding says"]),
            ("a code table forced to UTF-16LE", ["--code-encoding", "utf-16le"],
             b"ab\tx\r\n", b"ab\tc\n", 3,
             ["no line of the code table code.txt has a TAB between word and code; the code "
              "table was read as UTF-16LE, as --code-encoding says"]),
            ("a UTF-8 content table with a stray byte", [],
             "你好\tnihao\r\n学习\txuexi\r\n电脑\tdiannao\r\n键盘\tjianpan\r\n".encode() +
             b"\xA0\tx\r\n", "你好\tnh\n".encode(), 3,
             ["no word of the code table is in the content table: line 5 of the content table "
              "content.txt is not well-formed UTF-8, so the whole table was read as GBK, the ANSI "
              "code page (--content-encoding utf-8 reads it as UTF-8)",
              "warning: the content table content.txt, read as GBK, the ANSI code page, since its "
              "line 5 is not well-formed UTF-8, holds 1 malformed byte sequence, on line 5: it "
              "was read as U+FFFD"]),
            # A table that is GBK throughout, as its writer meant, is not taken for UTF-8 with a
            # stray byte: its words are simply not the other's.
            ("a GBK content table beside a UTF-8 code table", [],
             "苹果\t提示\r\n香蕉\tx\r\n".encode("gbk"), "坏\tc\n".encode(), 3,
             ["no word of the code table code.txt is in the content table"]),
            ("a UTF-8 content table beside a GBK code table", [],
             "苹果\t提示\r\n香蕉\tx\r\n".encode(), "坏\tc\n".encode("gbk"), 3,
             ["no word of the code table code.txt is in the content table"]),
            ("both tables GBK", [], "好\tx\r\n".encode("gbk"), "坏\tc\n".encode("gbk"), 3,
             ["no word of the code table code.txt is in the content table"]),
        ]
        for name, options, content, code, status, lines in cases:
            with self.subTest(name):
                self.write("content.txt", content)
                self.write("code.txt", code)
                result, _, err = self.run_cli(*options, "-o", "out.txt", "content.txt", "code.txt")
                self.assertEqual(result, status, err)
                self.assertEqual(err.splitlines()[1:], ["lantra-cli: " + line for line in lines])

    def test_line_breaks_after_the_records(self):
        """A table begun on Windows and added to on Linux: its later lines end in LF, which ends
        no record, and the cause says from which line on."""
        self.write("code.txt", b"ab\tc")
        breaks = ("lantra-cli: from line 2 on, the content table content.txt uses LF line breaks, "
                  "which do not end a record; ")
        cases = [
            ("no TAB before them", b"a b\r\nab\tx\ncd\ty\n", 2,
             [NO_CONTENT, breaks + "no record before line 2 has a TAB between word and hint"]),
            ("no word joins before them", b"a\tb\r\nab\tx\ncd\ty\n", 3,
             [NOTHING_GENERATED,
              breaks + "no word of the code table is in the records before line 2"]),
        ]
        for name, content, status, lines in cases:
            with self.subTest(name):
                self.write("content.txt", content)
                code, out, err = self.run_cli("-o", "out.txt", "content.txt", "code.txt")
                self.assertEqual((code, out, err.splitlines()), (status, "", lines))

    def test_a_table_too_large_is_told_its_size(self):
        """The largest table keeps room for two zero bytes: 2 GiB less 2 bytes is refused too."""
        self.write("code.txt", b"ab\tc")
        with open(self.path("large.txt"), "wb") as f:
            f.truncate(2**31 - 2)
        self.assert_failure(["-o", "out.txt", "large.txt", "code.txt"], 2, NO_CONTENT,
                            ["the content table large.txt holds 2147483646 bytes, more than the "
                             "2147483645 that can be read"])

    def test_nothing_generated(self):
        """Exit 3, and the file at the result's path stays as it was: none, or an earlier one."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("nomatch.txt", b"cd\tc\r\nab c\r\n")
        self.write("notab.txt", b"ab c\r\n")
        self.write("empty.txt", b"")
        os.mkdir(self.path("folder"))
        cases = [
            # name, output, code table, words of the cause
            ("missing code table", "out.txt", "missing.txt",
             ["cannot open", "missing.txt", "No such file or directory"]),
            ("code table is a folder", "out.txt", "folder", ["cannot open", "folder", "Is a directory"]),
            ("empty code table", "out.txt", "empty.txt", ["empty.txt", "is empty"]),
            ("no word in common", "out.txt", "nomatch.txt", ["no word", "nomatch.txt"]),
            ("no TAB", "out.txt", "notab.txt", ["TAB", "notab.txt"]),
            ("result in a missing folder", "no/out", "nomatch.txt",
             ["cannot create", "no/out", "No such file or directory"]),
            ("result is a folder", "folder", "nomatch.txt", ["cannot create", "folder", "Is a directory"]),
        ]
        for earlier in (None, b"an earlier result"):
            for name, output, table, cause in cases:
                with self.subTest(name, earlier=earlier):
                    if earlier is not None and output == "out.txt":
                        self.write(output, earlier)
                    before = sorted(os.listdir(self.folder))
                    args = ["-o", output, "content.txt", table]
                    self.assert_failure(args, 3, NOTHING_GENERATED, cause)
                    self.assertEqual(sorted(os.listdir(self.folder)), before)
                    if earlier is not None and output == "out.txt":
                        self.assertEqual(self.read(output), earlier)

    def test_a_table_path_as_mistyped(self):
        """A path that names no file, in quotes that the shell passed on, with a space at an end
        or as a file: URL, is told what is wrong with it; a file that has such a name is read."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        url = "file://" + os.path.abspath(self.path("content.txt"))
        cases = [
            ("quotes", '"content.txt"', 'holds quotes: "content.txt"'),
            ("apostrophes", "'content.txt'", "holds quotes: 'content.txt'"),
            ("a space", "content.txt ", "begins or ends with a space: 'content.txt '"),
            ("a URL", url, "is a file: URL, not a path: " + url),
        ]
        for name, path, words in cases:
            with self.subTest(name, table="content"):
                self.assert_failure(["-o", "out.txt", path, "code.txt"], 2, NO_CONTENT,
                                    ["the path of the content table " + words])
            with self.subTest(name, table="code"):
                self.assert_failure(["-o", "out.txt", "content.txt", path], 3, NOTHING_GENERATED,
                                    ["the path of the code table " + words])
        self.write(" content.txt", b"ab\tx\r\n")
        code, out, _ = self.run_cli("-o", "out.txt", " content.txt", "code.txt")
        self.assertEqual((code, out), (0, "1 record written to out.txt\n"))

    def test_failed_write(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        code, out, err = self.run_cli("-o", "/dev/full", "content.txt", "code.txt")
        self.assertEqual((code, out), (3, ""))
        self.assertTrue(err.startswith(NOTHING_GENERATED + "\n"), err)


class ArgumentTest(CliTestCase):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["--help", "a", "b"], ["--version"]):
            with self.subTest(args):
                code, out, err = self.run_cli(*args)
                self.assertEqual((code, err), (0, ""))
                if args[0] == "--version":
                    self.assertRegex(out, r"^lantra-cli \d+\.\d+\.\d+\n$")
                else:
                    self.assertTrue(out.startswith(
                        "Usage: lantra-cli [OPTION]... CONTENT_TABLE CODE_TABLE\n"), out)
                    for option in ("--prefix=TEXT", "--suffix=TEXT", "-o, --output=FILE",
                                   "--threads=N", "Exit status:"):
                        self.assertIn(option, out)
                    self.assertEqual([line for line in out.splitlines() if len(line) > 79], [])
        self.assertEqual(os.listdir(self.folder), [])

    def test_help_and_version_that_standard_output_cannot_take_fail(self):
        environment = dict(os.environ, LC_ALL="C")
        for kind, reason in UNWRITABLE.items():
            for option in ("--help", "--version"):
                with self.subTest(kind, option=option), self.unwritable(kind) as stream:
                    result = subprocess.run([CLI, option], cwd=self.folder, env=environment,
                                            stdout=stream, stderr=subprocess.PIPE)
                    self.assertEqual((result.returncode, result.stderr.decode("utf-8")),
                                     (1, f"lantra-cli: cannot write to standard output: {reason}\n"))

    def test_usage_errors(self):
        self.write("content.txt", b"ab\tx\r\n")
        cases = [
            ("no arguments", []),
            ("one table", ["content.txt"]),
            ("three tables", ["content.txt", "content.txt", "content.txt"]),
            ("unknown option", ["--bogus", "content.txt", "content.txt"]),
            ("option without its value", ["content.txt", "content.txt", "--prefix"]),
            ("output without its value", ["content.txt", "content.txt", "-o"]),
            ("empty output name", ["-o", "", "content.txt", "content.txt"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.assert_usage_error(args)
                self.assertFalse(os.path.exists(self.path("Lantra_result.txt")))

    def test_result_never_replaces_a_table(self):
        """Writing the result over a table would destroy it, the code table even before it is
        read: a usage error, and both tables stay as they were."""
        content, code = b"ab\tx\r\n", b"ab\tc"
        for output, table in (
            ("content.txt", "content table"),
            ("code.txt", "code table"),
            ("./code.txt", "code table"),
            ("code link.txt", "code table"),
        ):
            with self.subTest(output):
                self.write("content.txt", content)
                self.write("code.txt", code)
                if not os.path.exists(self.path("code link.txt")):
                    os.link(self.path("code.txt"), self.path("code link.txt"))
                self.assert_usage_error(["-o", output, "content.txt", "code.txt"], table)
                self.assertEqual(self.read("content.txt"), content)
                self.assertEqual(self.read("code.txt"), code)

    def test_affix_values_are_taken_whole(self):
        """An option's value is the next argument, whatever it looks like, as getopt takes it."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        cases = [
            ("prefix like an option", ["--prefix", "-z"], "-z", ""),
            ("suffix is the end of options", ["--suffix", "--"], "", "--"),
            ("suffix like the help option", ["--suffix", "--help"], "", "--help"),
            ("options as values", ["--prefix", "--suffix", "--suffix", "--prefix"], "--suffix",
             "--prefix"),
            ("joined with =", ["--prefix=-p", "--suffix=a=b"], "-p", "a=b"),
            ("empty", ["--prefix", "", "--suffix", ""], "", ""),
            ("empty before the end of options", ["--prefix", "", "--suffix", "--"], "", "--"),
            ("empty, joined with =", ["--prefix=", "--suffix="], "", ""),
            ("value like an empty joined option", ["--suffix", "--prefix="], "", "--prefix="),
            ("Chinese and astral", ["--prefix", "前缀", "--suffix", "𠀀"], "前缀", "𠀀"),
            ("longer than the dialog's fields", ["--prefix", "x" * 40], "x" * 40, ""),
            ("TAB and percent", ["--prefix", "\t%s"], "\t%s", ""),
        ]
        for name, options, prefix, suffix in cases:
            with self.subTest(name):
                code, _, err = self.run_cli(*options, "-o", "out.txt", "content.txt", "code.txt")
                self.assertEqual(code, 0, err)
                expected = MARK + record("ab", "x", prefix, "c", suffix)
                self.assertEqual(self.read("out.txt"), expected)

    def test_output_options(self):
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        expected = MARK + record("ab", "x", "", "c", "")
        for options, name in (
            (["-o", "a.txt"], "a.txt"),
            (["--output", "b.txt"], "b.txt"),
            (["--output=c.txt"], "c.txt"),
            (["-od.txt"], "d.txt"),
            (["-o", "-e.txt"], "-e.txt"),
            (["-o", "结果 表.txt"], "结果 表.txt"),
        ):
            with self.subTest(options):
                code, out, _ = self.run_cli(*options, "content.txt", "code.txt")
                self.assertEqual((code, out), (0, f"1 record written to {name}\n"))
                self.assertEqual(self.read(name), expected)

    def test_tables_named_in_utf8_whatever_the_locale_or_like_options(self):
        """Every argument after --, and a lone -, names a table."""
        content = "中国\tzhōng guó\r\n".encode("utf-8")
        self.write("内容表.txt", content)
        self.write("-", content)
        self.write("-编码表", "中国\tzggg".encode("utf-8"))
        for tables in (["--", "内容表.txt", "-编码表"], ["-", "--", "-编码表"]):
            with self.subTest(tables):
                code, _, err = self.run_cli("-o", "out.txt", *tables)
                self.assertEqual(code, 0, err)
                expected = MARK + record("中国", "zhōng guó", "", "zggg", "")
                self.assertEqual(self.read("out.txt"), expected)

    def test_default_result_path(self):
        """Without --output the result is Lantra_result.txt in $TMPDIR."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        os.mkdir(self.path("tmp"))
        for tmpdir in ("tmp", "tmp/"):
            with self.subTest(tmpdir):
                env = {"TMPDIR": self.path(tmpdir)}
                code, out, _ = self.run_cli("content.txt", "code.txt", env=env)
                result = os.path.join(self.path("tmp"), "Lantra_result.txt")
                self.assertEqual((code, out), (0, f"1 record written to {result}\n"))
                self.assertEqual(self.read(result), MARK + record("ab", "x", "", "c", ""))
                self.assertEqual(os.stat(result).st_mode & 0o777, 0o600)

    def test_default_result_path_unusable(self):
        """A temporary folder too long for the result, or whose name is not UTF-8, is no place
        for it; nor is the folder that the name would give with a replacement character."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        os.mkdir(self.path("tmp\ufffd"))
        not_utf8 = os.fsdecode(os.fsencode(self.path("tmp")) + b"\xff")
        too_long = "/" + "t" * 239
        too_long_cause = ("lantra-cli: the temporary folder's path of 240 characters leaves no "
                          "room for the result file: it may have at most 239; choose the result "
                          "with --output, or another temporary folder with TMPDIR")
        cases = [
            ("too long", too_long, too_long_cause),
            # The same folder, spelt with its final separator, is just as long.
            ("too long, with a final separator", too_long + "/", too_long_cause),
            ("not UTF-8", not_utf8, "lantra-cli: the temporary folder's name is not UTF-8; "
             "choose the result with --output, or another temporary folder with TMPDIR"),
        ]
        for name, tmpdir, cause in cases:
            with self.subTest(name):
                code, _, err = self.run_cli("content.txt", "code.txt", env={"TMPDIR": tmpdir})
                self.assertEqual(code, 3)
                self.assertEqual(err.splitlines(), [NOTHING_GENERATED, cause])
        self.assertEqual(os.listdir(self.path("tmp\ufffd")), [])


class ReplacementTest(CliTestCase):
    """The result and the report are replaced whole or not at all, and never land on a table, on
    each other, or on what is not the user's own regular file."""

    def setUp(self):
        super().setUp()
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")

    def test_the_default_result_never_replaces_a_table(self):
        os.mkdir(self.path("tmp"))
        for table in ("content", "code"):
            with self.subTest(table):
                name = f"tmp/Lantra_result.txt"
                self.write(name, self.read(f"{table}.txt"))
                args = ["tmp/Lantra_result.txt", "code.txt"] if table == "content" else [
                    "content.txt", "tmp/Lantra_result.txt"]
                before = self.read(name)
                self.assert_usage_error(args, f"{table} table", env={"TMPDIR": self.path("tmp")})
                self.assertEqual(self.read(name), before)

    def test_the_files_of_a_run_are_four_different_files(self):
        os.link(self.path("code.txt"), self.path("code link.txt"))
        # "near/linked/.." is "far", not "near", to the system that makes the file.
        os.makedirs(self.path("far/deep"))
        os.mkdir(self.path("near"))
        os.symlink("../far/deep", self.path("near/linked"))
        cases = [
            ("report and output not yet there", ["-o", "out.txt", "--report", "./out.txt"],
             "result file"),
            ("report and output not yet there, one through a link and ..",
             ["-o", "near/linked/../out.txt", "--report", "far/out.txt"], "result file"),
            ("report is the content table", ["--report", "content.txt"], "content table"),
            ("report is a hard link to the code table", ["-o", "out.txt", "--report", "code link.txt"],
             "code table"),
            ("output is a hard link to the code table", ["-o", "code link.txt"], "code table"),
        ]
        for name, options, clash in cases:
            with self.subTest(name):
                before = sorted(os.listdir(self.folder))
                self.assert_usage_error([*options, "content.txt", "code.txt"], clash)
                self.assertEqual(sorted(os.listdir(self.folder)), before)
                self.assertEqual(self.read("code.txt"), b"ab\tc")

    def test_a_failed_run_keeps_the_earlier_result(self):
        code, _, err = self.run_cli("-o", "keep.txt", "content.txt", "code.txt")
        self.assertEqual(code, 0, err)
        kept = self.read("keep.txt")
        self.write("nomatch.txt", b"zz\tc")
        for name, table, status in (("mistyped code table", "missing.txt", 3),
                                    ("no word joins", "nomatch.txt", 3)):
            with self.subTest(name):
                code, _, _ = self.run_cli("-o", "keep.txt", "content.txt", table)
                self.assertEqual(code, status)
                self.assertEqual(self.read("keep.txt"), kept)
                self.assertEqual(self.leftovers(), [])

    def test_a_file_size_limit_keeps_the_earlier_result(self):
        import resource
        self.write("content.txt", b"ab\t" + b"h" * 100000 + b"\r\n")
        self.write("keep.txt", b"an earlier result")

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        result = subprocess.run([CLI, "-o", "keep.txt", "--report", "report.txt", "content.txt",
                                 "code.txt"], cwd=self.folder, env=environment,
                                capture_output=True, preexec_fn=limit)
        err = result.stderr.decode("utf-8")
        self.assertEqual(result.returncode, 3, err)
        self.assertIn("File too large", err)
        self.assertEqual(self.read("keep.txt"), b"an earlier result")
        self.assertEqual(self.leftovers(), [])
        # The record was formatted, and none was written.
        report = self.read("report.txt").decode("utf-8")
        self.assertIn("\ncode table: 1 record formatted, none written\n", report)
        self.assertNotIn("records written", report)

    def test_a_named_result_keeps_its_permissions_and_a_new_one_gets_the_usual(self):
        self.write("shared.txt", b"old")
        os.chmod(self.path("shared.txt"), 0o640)
        code, _, err = self.run_cli("-o", "shared.txt", "content.txt", "code.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(self.path("shared.txt")).st_mode & 0o777, 0o640)
        old_umask = os.umask(0o027)
        try:
            code, _, err = self.run_cli("-o", "new.txt", "content.txt", "code.txt")
        finally:
            os.umask(old_umask)
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(self.path("new.txt")).st_mode & 0o777, 0o640)

    def test_a_symbolic_link_at_the_result_is_refused_and_its_target_kept(self):
        self.write("target.txt", b"keep")
        os.symlink("target.txt", self.path("link.txt"))
        self.assert_failure(["-o", "link.txt", "content.txt", "code.txt"], 3, NOTHING_GENERATED,
                            ["link.txt", "symbolic link"])
        self.assertEqual(self.read("target.txt"), b"keep")
        self.assertTrue(os.path.islink(self.path("link.txt")))

    def test_a_read_only_result_is_refused_and_kept(self):
        # Renaming over it would need no right to write it; Windows refuses it as well.
        self.write("deployed.txt", b"keep")
        os.chmod(self.path("deployed.txt"), 0o444)
        self.assert_failure(["-o", "deployed.txt", "content.txt", "code.txt"], 3,
                            NOTHING_GENERATED, ["deployed.txt", "read-only"])
        self.assertEqual(self.read("deployed.txt"), b"keep")
        self.assertEqual(self.leftovers(), [])

    def test_concurrent_runs_leave_one_whole_result(self):
        lines = [f"w{i}\t{'h' * 40}{i}\r\n".encode() for i in range(20000)]
        self.write("content.txt", b"".join(lines))
        self.write("code a.txt", b"".join(f"w{i}\ta{i}\n".encode() for i in range(20000)))
        self.write("code b.txt", b"".join(f"w{i}\tb{i}\n".encode() for i in range(20000)))
        expected = {}
        for name in ("a", "b"):
            code, _, err = self.run_cli("-o", f"{name}.txt", "content.txt", f"code {name}.txt")
            self.assertEqual(code, 0, err)
            expected[name] = self.read(f"{name}.txt")
        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        for _ in range(5):
            runs = [subprocess.Popen([CLI, "-q", "-o", "out.txt", "content.txt", f"code {name}.txt"],
                                     cwd=self.folder, env=environment) for name in ("a", "b") * 2]
            self.assertEqual([run.wait() for run in runs], [0, 0, 0, 0])
            self.assertIn(self.read("out.txt"), expected.values())
        self.assertEqual(self.leftovers(), [])

    def write_tables_for_a_long_run(self, code_lines):
        """Tables whose run takes long enough to be ended part-way, and an earlier result in
        out.txt; returns the environment to run lantra-cli in."""
        lines = [f"w{i}\t{'h' * 60}\r\n".encode() for i in range(300000)]
        self.write("content.txt", b"".join(lines))
        self.write("code.txt", b"".join(f"w{i}\tc\n".encode() for i in range(code_lines)))
        self.write("out.txt", b"an earlier result")
        return dict(os.environ, LC_ALL="C", TMPDIR=self.folder)

    def test_a_killed_run_leaves_no_torso(self):
        import signal
        import time
        environment = self.write_tables_for_a_long_run(300000)
        for delay in (0.05, 0.1, 0.2):
            with self.subTest(delay=delay):
                run = subprocess.Popen([CLI, "-o", "out.txt", "content.txt", "code.txt"],
                                       cwd=self.folder, env=environment, stdout=subprocess.DEVNULL)
                time.sleep(delay)
                run.send_signal(signal.SIGKILL)
                run.wait()
                result = self.read("out.txt")
                complete = result.startswith(MARK) and result.endswith(utf16("\r\n")) and \
                    len(result) > 1000000
                self.assertTrue(result == b"an earlier result" or complete, len(result))
                for name in self.leftovers():
                    self.assertRegex(name, r"^\.lantra-[a-z0-9]{6}\.tmp$")
                    os.remove(self.path(name))

    def test_a_run_ended_by_a_signal_leaves_no_temporary_file(self):
        import signal
        import time
        environment = self.write_tables_for_a_long_run(600000)

        def run_until_writing(number, ignored):
            """Runs lantra-cli and sends it `number` once its temporary file is there; None when
            the run ended before."""
            preexec = (lambda: signal.signal(number, signal.SIG_IGN)) if ignored else None
            run = subprocess.Popen([CLI, "-q", "-o", "out.txt", "--report", "report.txt",
                                    "content.txt", "code.txt"], cwd=self.folder, env=environment,
                                   preexec_fn=preexec)
            while not self.leftovers() and run.poll() is None:
                time.sleep(0.001)
            if run.poll() is not None:
                return None
            run.send_signal(number)
            return run.wait()

        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                status = run_until_writing(number, ignored=False)
                if status is None:
                    self.skipTest("the run ended before its temporary file was seen")
                self.assertEqual(status, -number)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("out.txt"), b"an earlier result")
                self.assertFalse(os.path.exists(self.path("report.txt")))
        with self.subTest("an ignored signal"):
            status = run_until_writing(signal.SIGINT, ignored=True)
            if status is not None:
                self.assertEqual(status, 0)
                self.assertTrue(self.read("out.txt").startswith(MARK))
                self.assertEqual(self.leftovers(), [])


def held_to_mode_bits():
    """Run in a child before it starts a program: as root, drops from the bounding set the two
    capabilities that override mode bits, so that the program is held to them as any user is."""
    if os.geteuid() != 0:
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop, cap_dac_override, cap_dac_read_search = 24, 1, 2
    for capability in (cap_dac_override, cap_dac_read_search):
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")


class WrittenFileCauseTest(CliTestCase):
    """Why a result or a report cannot be begun, in the words of the cause line."""

    def setUp(self):
        super().setUp()
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")

    def lines(self, *args, env=None, preexec=None):
        """The exit status and the lines of standard error."""
        code, out, err = self.run_cli(*args, env=env, preexec=preexec)
        self.assertEqual(out, "")
        return code, err.splitlines()

    def skip_unless_refused(self, python):
        """Skips the test unless the Python statement fails in a process held to mode bits."""
        try:
            probe = subprocess.run([sys.executable, "-c", python], cwd=self.folder,
                                   preexec_fn=held_to_mode_bits, capture_output=True).returncode
        except subprocess.SubprocessError:
            probe = 0
        if probe == 0:
            self.skipTest("this process cannot be held to a folder's mode bits")

    def assert_held_cases(self, cases):
        """(name, options, (status, lines)) cases, run on the two tables held to mode bits."""
        for name, options, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.lines(*options, "content.txt", "code.txt",
                                            preexec=held_to_mode_bits), expected)

    def test_a_file_on_the_folders_path(self):
        self.write("c1", b"")
        not_folder = "a part of its folder's path is not a folder: Not a directory"
        default = os.path.join(self.path("c1"), "Lantra_result.txt")
        cases = [
            ("--output", ["-o", "c1/x"], None,
             (3, [NOTHING_GENERATED, f"lantra-cli: cannot create the result file c1/x: {not_folder}"])),
            ("TMPDIR", [], {"TMPDIR": self.path("c1")},
             (3, [NOTHING_GENERATED,
                  f"lantra-cli: cannot create the result file {default}: {not_folder}"])),
            ("--report", ["-o", "out.txt", "--report", "c1/r.txt"], None,
             (1, [f"lantra-cli: cannot create the report c1/r.txt: {not_folder}",
                  "Try 'lantra-cli --help' for more information."])),
        ]
        for name, options, env, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.lines(*options, "content.txt", "code.txt", env=env), expected)

    def test_a_folder_that_refuses_a_new_file(self):
        """The files in it may be writable: the result is written into a new file beside them."""
        os.mkdir(self.path("ro"))
        self.write("ro/x.txt", b"an earlier result")
        self.write("ro/r.txt", b"an earlier report")
        os.chmod(self.path("ro"), 0o555)
        self.addCleanup(os.chmod, self.path("ro"), 0o755)
        self.skip_unless_refused("open('ro/probe', 'w')")
        refused = "its folder is not writable: Permission denied"
        cases = [
            ("--output", ["-o", "ro/x.txt"],
             (3, [NOTHING_GENERATED, f"lantra-cli: cannot create the result file ro/x.txt: {refused}"])),
            ("--report", ["-o", "out.txt", "--report", "ro/r.txt"],
             (1, [f"lantra-cli: cannot create the report ro/r.txt: {refused}",
                  "Try 'lantra-cli --help' for more information."])),
        ]
        self.assert_held_cases(cases)
        self.assertEqual(self.read("ro/x.txt"), b"an earlier result")
        self.assertEqual(self.read("ro/r.txt"), b"an earlier report")

    def test_a_folder_on_the_path_that_cannot_be_entered(self):
        """Not the folder's right to take a file is missing, but the right to pass through one
        on the way to it, which may not even hold the folder named."""
        os.makedirs(self.path("nx/in"))
        os.chmod(self.path("nx"), 0o600)
        self.addCleanup(os.chmod, self.path("nx"), 0o755)
        self.skip_unless_refused("import os; os.stat('nx/in')")
        refused = "a folder on its path cannot be entered: Permission denied"
        cases = [
            ("--output in a folder", ["-o", "nx/in/x.txt"],
             (3, [NOTHING_GENERATED,
                  f"lantra-cli: cannot create the result file nx/in/x.txt: {refused}"])),
            ("--output in a folder that is not there", ["-o", "nx/none/x.txt"],
             (3, [NOTHING_GENERATED,
                  f"lantra-cli: cannot create the result file nx/none/x.txt: {refused}"])),
            ("--report", ["-o", "out.txt", "--report", "nx/in/r.txt"],
             (1, [f"lantra-cli: cannot create the report nx/in/r.txt: {refused}",
                  "Try 'lantra-cli --help' for more information."])),
        ]
        self.assert_held_cases(cases)

    def test_a_finished_file_that_cannot_take_its_name(self):
        """An immutable file passes every check before the work and refuses the rename after it:
        the cause is the rename's, for the result and for the report alike."""
        self.write("fixed.txt", b"fixed")
        if subprocess.run(["chattr", "+i", self.path("fixed.txt")],
                          capture_output=True).returncode != 0:
            self.skipTest("this file system or user cannot make a file immutable")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("fixed.txt")])
        refused = "the name fixed.txt: Operation not permitted"
        cases = [
            ("--output", ["-o", "fixed.txt"],
             (3, [NOTHING_GENERATED, f"lantra-cli: cannot give the finished result {refused}"])),
            ("--report", ["-q", "-o", "out.txt", "--report", "fixed.txt"],
             (4, ["lantra-cli: cannot give the finished report " + refused])),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.lines(*options, "content.txt", "code.txt"), expected)
                self.assertEqual(self.read("fixed.txt"), b"fixed")
                self.assertEqual(self.leftovers(), [])

    def test_another_users_file(self):
        """TMPDIR helps the default result only; another user's file cannot be removed from a
        shared temporary folder."""
        if os.geteuid() != 0:
            self.skipTest("giving a file to another user needs root")
        import pwd
        nobody = pwd.getpwnam("nobody")
        os.mkdir(self.path("tmp"))
        for name in ("tmp/Lantra_result.txt", "theirs.txt"):
            self.write(name, b"theirs")
            os.chown(self.path(name), nobody.pw_uid, nobody.pw_gid)
        owner = f"it belongs to the user {nobody.pw_name}"
        default = os.path.join(self.path("tmp"), "Lantra_result.txt")
        cases = [
            ("the default result", [], {"TMPDIR": self.path("tmp")},
             (3, [NOTHING_GENERATED,
                  f"lantra-cli: cannot create the result file {default}: {owner}; choose another "
                  "file with --output, or another temporary folder with TMPDIR"])),
            ("--output", ["-o", "theirs.txt"], None,
             (3, [NOTHING_GENERATED, f"lantra-cli: cannot create the result file theirs.txt: "
                                     f"{owner}; choose another file with --output"])),
            ("--report", ["-o", "out.txt", "--report", "theirs.txt"], None,
             (1, [f"lantra-cli: cannot create the report theirs.txt: {owner}; choose another "
                  "report file", "Try 'lantra-cli --help' for more information."])),
        ]
        for name, options, env, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.lines(*options, "content.txt", "code.txt", env=env), expected)
        self.assertEqual(self.read("theirs.txt"), b"theirs")


class ReportFileTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc\nzz\tq\n")

    def test_a_report_that_cannot_be_a_regular_file_of_the_user_is_refused_at_once(self):
        os.mkfifo(self.path("r.fifo"))
        os.mkdir(self.path("folder"))
        self.write("target.txt", b"keep")
        os.symlink("target.txt", self.path("link.txt"))
        self.write("read-only.txt", b"keep")
        os.chmod(self.path("read-only.txt"), 0o444)
        os.symlink("loop1", self.path("loop2"))
        os.symlink("loop2", self.path("loop1"))
        cases = [
            ("a fifo", "r.fifo", "not a regular file"),
            ("a read-only file", "read-only.txt", "it is read-only"),
            ("a device", "/dev/full", "not a regular file"),
            ("a folder", "folder", "Is a directory"),
            ("a symbolic link", "link.txt", "symbolic link"),
            ("in a missing folder", "none/r.txt", "No such file or directory"),
            # The name is at fault, not the system: no usage may lead to a file there.
            ("a name too long", "r" * 300, "File name too long"),
            ("in a loop of links", "loop1/r.txt", "Too many levels of symbolic links"),
        ]
        for name, report, cause in cases:
            with self.subTest(name):
                # A FIFO would hang the run for ever if it were opened.
                self.assert_usage_error(["--report", report, "-o", "out.txt", "content.txt",
                                         "code.txt"], "report", cause)
                self.assertFalse(os.path.exists(self.path("out.txt")))
                self.assertEqual(self.read("target.txt"), b"keep")
                self.assertEqual(self.read("read-only.txt"), b"keep")

    def test_a_report_that_the_system_cannot_make_fails_the_run_but_is_no_usage_error(self):
        """A file system without a free inode is the system's trouble, not the arguments':
        nothing is generated, and the cause gives the system's reason."""
        if os.geteuid() != 0:
            self.skipTest("mounting a file system needs root")
        full = self.path("full")
        os.mkdir(full)

        def no_free_inode():
            import ctypes
            libc = ctypes.CDLL(None, use_errno=True)
            clone_newns, ms_rec, ms_private = 0x20000, 0x4000, 0x40000
            if libc.unshare(clone_newns) != 0 or \
                    libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0 or \
                    libc.mount(b"tmpfs", full.encode(), b"tmpfs", 0, b"size=64k,nr_inodes=1") != 0:
                os._exit(77)

        code, out, err = self.run_cli("--report", "full/r.txt", "-o", "out.txt", "content.txt",
                                      "code.txt", preexec=no_free_inode)
        if code == 77:
            self.skipTest("this system does not let the test mount a tmpfs")
        self.assertEqual((code, out), (3, ""))
        self.assertEqual(err.splitlines(), [
            NOTHING_GENERATED,
            "lantra-cli: cannot create the report full/r.txt: No space left on device"])
        self.assertFalse(os.path.exists(self.path("out.txt")))

    def test_a_new_report_is_the_users_alone_and_an_old_one_is_replaced_whole(self):
        code, _, err = self.run_cli("--report", "r.txt", "-o", "out.txt", "content.txt", "code.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(self.path("r.txt")).st_mode & 0o777, 0o600)
        first = self.read("r.txt").decode("utf-8")
        self.assertIn("1 record written", first)
        self.write("code.txt", b"zz\tq\n")
        code, _, _ = self.run_cli("--report", "r.txt", "-o", "out.txt", "content.txt", "code.txt")
        self.assertEqual(code, 3)
        second = self.read("r.txt").decode("utf-8")
        self.assertIn("no word of the code table", second)
        self.assertTrue(second.endswith("\n"))

    def test_a_report_that_cannot_be_written_fails_the_run_with_status_4(self):
        import resource
        many = b"".join(f"missing{i}\tq\n".encode() for i in range(200)) + b"ab\tc\n"
        self.write("code.txt", many)
        self.write("r.txt", b"an earlier report")

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        result = subprocess.run([CLI, "--report", "r.txt", "-o", "out.txt", "content.txt",
                                 "code.txt"], cwd=self.folder, env=environment,
                                capture_output=True, preexec_fn=limit)
        err = result.stderr.decode("utf-8")
        self.assertEqual(result.returncode, 4, err)
        self.assertIn("report", err)
        self.assertIn("File too large", err)
        self.assertEqual(self.read("r.txt"), b"an earlier report")
        self.assertTrue(self.read("out.txt").startswith(MARK))

    def test_the_report_to_standard_error(self):
        code, _, err = self.run_cli("--report", "-", "-o", "out.txt", "content.txt", "code.txt")
        self.assertEqual(code, 0)
        self.assertIn("lantra-cli join report", err)

    def run_with_standard_error(self, args, stderr=None, close=False):
        """Runs lantra-cli with standard error sent to `stderr`, or closed; returns the status."""
        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        return subprocess.run([CLI, *args], cwd=self.folder, env=environment,
                              stdout=subprocess.DEVNULL, stderr=stderr,
                              preexec_fn=(lambda: os.close(2)) if close else None).returncode

    def test_a_report_that_standard_error_cannot_take_fails_the_run_with_status_4(self):
        args = ["--report", "-", "-o", "out.txt", "content.txt", "code.txt"]
        for kind in UNWRITABLE:
            with self.subTest(kind), self.unwritable(kind) as stream:
                if os.path.exists(self.path("out.txt")):
                    os.remove(self.path("out.txt"))
                self.assertEqual(self.run_with_standard_error(args, stderr=stream), 4)
                self.assertTrue(self.read("out.txt").startswith(MARK))
        self.assertEqual(self.run_with_standard_error(args, close=True), 4)

    def test_nothing_lands_in_a_table_through_a_standard_stream(self):
        """>>code.txt or 2>>content.txt would append the run's messages to a table, and with
        --report - its report (or to the result): refused before anything is read, on the other
        stream."""
        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        self.write("out.txt", b"an earlier result")
        report_there = "standard error, where --report - writes the report,"
        cases = [
            ("the report into the content table", ["--report", "-"], "stderr", "content.txt",
             "standard error is the content table content.txt"),
            ("the report into the code table", ["--report", "-"], "stderr", "code.txt",
             "standard error is the code table code.txt"),
            ("the report into the result", ["--report", "-"], "stderr", "out.txt",
             f"{report_there} is the result file out.txt"),
            ("messages into the content table", [], "stderr", "content.txt",
             "standard error is the content table content.txt"),
            ("a report named by the stream's path", ["--report", "/dev/stderr"], "stderr",
             "content.txt", "standard error is the content table content.txt"),
            ("the count into the code table", [], "stdout", "code.txt",
             "standard output is the code table code.txt"),
            # Whatever else is wrong, and before the help is printed.
            ("a usage error into the code table", ["--threads", "0"], "stderr", "code.txt",
             "standard error is the code table code.txt"),
            ("the help into the content table", ["--help"], "stdout", "content.txt",
             "standard output is the content table content.txt"),
        ]
        for name, options, redirected, into, what in cases:
            with self.subTest(name):
                before = self.read(into)
                with open(self.path(into), "ab") as stream:
                    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
                    streams[redirected] = stream
                    result = subprocess.run(
                        [CLI, *options, "-o", "out.txt", "content.txt", "code.txt"],
                        cwd=self.folder, env=environment, **streams)
                told = result.stdout if redirected == "stderr" else result.stderr
                self.assertEqual(result.returncode, 1)
                self.assertEqual(told.decode("utf-8").splitlines(), [
                    f"lantra-cli: {what}, which it would write into",
                    "Try 'lantra-cli --help' for more information."])
                self.assertEqual(self.read(into), before)
        # A stream that is no regular file takes nothing: /dev/null as a table is refused as what
        # it is, whatever the streams.
        with open(os.devnull, "wb") as null:
            result = subprocess.run([CLI, "-o", "out.txt", os.devnull, "code.txt"], cwd=self.folder,
                                    env=environment, stdout=null, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 2)
        self.assertIn("not a regular file", result.stderr.decode("utf-8"))
        # Both streams into tables: nowhere to tell it.
        with open(self.path("content.txt"), "ab") as out, open(self.path("code.txt"), "ab") as err:
            result = subprocess.run([CLI, "-o", "out.txt", "content.txt", "code.txt"],
                                    cwd=self.folder, env=environment, stdout=out, stderr=err)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("out.txt"), b"an earlier result")

    def test_messages_never_land_in_a_report_when_standard_error_is_closed(self):
        # The report's file would otherwise take the closed stream's number.
        status = self.run_with_standard_error(
            ["--report", "r.txt", "-o", "out.txt", "content.txt", "missing.txt"], close=True)
        self.assertEqual(status, 3)
        self.assertTrue(self.read("r.txt").startswith(b"lantra-cli join report\n"),
                        self.read("r.txt")[:200])

    def test_a_message_that_standard_output_cannot_take_fails_the_run_with_status_4(self):
        """The result and a report file are written all the same, and no temporary file stays."""
        environment = dict(os.environ, LC_ALL="C", TMPDIR=self.folder)
        cases = [([], 4), (["--quiet"], 0), (["--report", "r.txt"], 4)]
        for kind, reason in UNWRITABLE.items():
            for options, status in cases:
                with self.subTest(kind, options=options), self.unwritable(kind) as stream:
                    for name in ("out.txt", "r.txt"):
                        if os.path.exists(self.path(name)):
                            os.remove(self.path(name))
                    result = subprocess.run(
                        [CLI, *options, "-o", "out.txt", "content.txt", "code.txt"],
                        cwd=self.folder, env=environment, stdout=stream, stderr=subprocess.PIPE)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertTrue(self.read("out.txt").startswith(MARK))
                    self.assertEqual(self.leftovers(), [])
                    said = f"lantra-cli: cannot write to standard output: {reason}\n"
                    self.assertEqual(result.stderr.decode("utf-8"), said if status else "")
                    if "r.txt" in options:
                        report = self.read("r.txt").decode("utf-8")
                        self.assertTrue(report.endswith("\nresult: 1 record written to out.txt\n"),
                                        report)
        # A closed standard output is named as such, not taken for a full disk.
        result = subprocess.run([CLI, "-o", "out.txt", "content.txt", "code.txt"],
                                cwd=self.folder, env=environment, stderr=subprocess.PIPE,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertEqual(result.stderr.decode("utf-8"),
                         "lantra-cli: cannot write to standard output: Bad file descriptor\n")


class ShownNameTest(CliTestCase):
    def test_control_characters_in_names_are_shown_never_sent_to_the_terminal(self):
        """ESC [ 31 m in a file name would colour the terminal, and worse; a name's control
        characters, C1 ones included, and its invisible or reordering ones are shown as <U+...>
        wherever a message holds the name."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        cases = [
            ("the result", ["-o", "r\x1b[31m.txt", "content.txt", "code.txt"], 0,
             "1 record written to r<U+001B>[31m.txt\n", None),
            ("a missing table", ["-o", "out.txt", "c\x9b.txt", "code.txt"], 2, "",
             "lantra-cli: cannot open the content table c<U+009B>.txt: No such file or directory"),
            ("an unknown option", ["--\x07bell", "content.txt", "code.txt"], 1, "",
             "lantra-cli: unrecognized option '--<U+0007>bell'"),
            # Invisible and reordering characters: a name that looks like another.
            ("a name reordered", ["-o", "r\u202etxt.exe", "content.txt", "code.txt"], 0,
             "1 record written to r<U+202E>txt.exe\n", None),
            ("a zero-width space", ["-o", "out.txt", "con\u200btent.txt", "code.txt"], 2, "",
             "lantra-cli: cannot open the content table con<U+200B>tent.txt: No such file or "
             "directory"),
        ]
        for name, args, status, out, line in cases:
            with self.subTest(name):
                code, printed, err = self.run_cli(*args)
                self.assertEqual((code, printed), (status, out), err)
                if line is not None:
                    self.assertIn(line, err.splitlines())
                self.assertNotIn("\x1b", printed + err)
                self.assertNotIn("\x9b", printed + err)
                self.assertNotIn("\x07", printed + err)
                self.assertNotIn("\u202e", printed + err)
                self.assertNotIn("\u200b", printed + err)


class UsageErrorTest(CliTestCase):
    def test_usage_errors_in_the_gnu_manner(self):
        """Each case gives what is wrong: the whole message as a string, or words that it holds."""
        self.write("content.txt", b"ab\tx\r\n")
        table = "content.txt"
        cases = [
            ("unknown option", ["--bogus", table, table], "unrecognized option '--bogus'"),
            ("unknown option with a value", ["--bogus=1", table, table],
             "unrecognized option '--bogus=1'"),
            ("unknown short option among known ones", ["-qx", table, table],
             "invalid option -- 'x'"),
            ("unknown short option that is not ASCII", ["-é", table, table],
             "invalid option -- 'é'"),
            # Told before anything about the tables, as GNU tools do.
            ("unknown option, then one table", ["--bogus", table], "unrecognized option '--bogus'"),
            ("unknown option after the output", ["-o", "out.txt", "--nonsense", table],
             "unrecognized option '--nonsense'"),
            ("unknown short option, then one table", ["-c1", table], "invalid option -- 'c'"),
            ("unknown option before a value left missing", ["--bogus", table, table, "--prefix"],
             "unrecognized option '--bogus'"),
            ("a third table", ["-o", "out.txt", table, table, "x"], "unexpected argument 'x'"),
            ("a third table with a space", [table, table, "my file"],
             "unexpected argument 'my file'"),
            ("a third table named -", ["-o", "out.txt", table, table, "-"],
             "unexpected argument '-'"),
            ("a third table after --", ["-o", "out.txt", "--", table, table, "x"],
             "unexpected argument 'x'"),
            ("an option's name as a third table after --", ["--", table, table, "--prefix"],
             "unexpected argument '--prefix'"),
            ("an encoding by number", ["--content-encoding", "5", "content.txt", "content.txt"],
             ["--content-encoding", "'5'", "gbk"]),
            ("an encoding not offered", ["--code-encoding", "big5", "content.txt", "content.txt"],
             ["--code-encoding", "big5"]),
            # The bad bytes are shown replaced; only names of files are said to be names.
            ("an output name not utf-8", ["-o", b"r\xff.txt", table, table],
             "argument 2 (r\ufffd.txt) is not valid UTF-8, which a file name must be"),
            ("a report name not utf-8", [b"--report=r\xff", table, table],
             "argument 1 (--report=r\ufffd) is not valid UTF-8, which a file name must be"),
            ("a table name not utf-8", [b"c\xfe.txt", table],
             "argument 1 (c\ufffd.txt) is not valid UTF-8, which a file name must be"),
            ("a table name not utf-8 after a prefix like the end of options",
             ["--prefix", "--", table, b"\xff"],
             "argument 4 (\ufffd) is not valid UTF-8, which a file name must be"),
            ("a prefix not utf-8", ["--prefix", b"\xff", table, table],
             "argument 2 (\ufffd) is not valid UTF-8"),
            ("an encoding not utf-8", [b"--content-encoding=\xff", table, table],
             "argument 1 (--content-encoding=\ufffd) is not valid UTF-8"),
            ("an option not utf-8", [b"--b\xffgus", table, table],
             "argument 1 (--b\ufffdgus) is not valid UTF-8"),
            ("an ambiguous start of options", ["--co", "gbk", table, table],
             "option '--co' is ambiguous; possibilities: '--content-encoding' '--code-encoding'"),
            ("a start of no option", ["--prefixes", "a", table, table],
             "unrecognized option '--prefixes'"),
            ("a start of a flag with a value", ["--qui=1", table, table],
             "option '--quiet' doesn't allow an argument"),
            ("an option given twice", ["--prefix", "a", "--prefix=b", "content.txt",
                                       "content.txt"], ["--prefix", "more than once"]),
            ("two encodings for one file",
             ["--content-encoding", "gbk", "content.txt", "content.txt"], ["two encodings"]),
            # A value left missing, named as it was typed.
            ("a short option without its value", [table, table, "-o"],
             "option requires an argument -- 'o'"),
            ("a short option among flags without its value", [table, table, "-qo"],
             "option requires an argument -- 'o'"),
            ("a long option cut short without its value", [table, table, "--out"],
             "option '--output' requires an argument"),
            # Standard output cannot take a result that is replaced whole.
            ("the result to standard output", ["-o", "-", table, table],
             "--output cannot be standard output, since the result is replaced whole: name a "
             "file (./- for one named -)"),
            # What is wrong with the options' values is told in the order of the command line,
            # and before what is wrong with the tables.
            ("a bad value, then a missing table", [table, "--threads", "0"],
             ["--threads", "from 1 to 256"]),
            ("a bad value after a third table", [table, table, "x", "--threads=0"],
             ["--threads", "from 1 to 256"]),
            ("two bad values, the encoding first",
             ["--content-encoding", "x", "--threads", "0", table, table],
             ["--content-encoding", "'x'"]),
            ("two bad values, the threads first",
             ["--threads", "0", "--content-encoding", "x", table, table],
             ["--threads", "from 1 to 256"]),
        ]
        for threads in ("0", "257", "-1", "+2", "2x", ""):
            cases.append((f"--threads={threads}", [f"--threads={threads}", "content.txt", "code.txt"],
                          ["--threads", "from 1 to 256"]))
        for flag in ("--quiet=false", "--quiet=1", "--quiet=", "--help=foo", "--version=1"):
            option = flag.split("=")[0]
            cases.append((flag, [flag, table, table],
                          f"option '{option}' doesn't allow an argument"))
        for name, args, expected in cases:
            with self.subTest(name):
                if isinstance(expected, str):
                    self.assert_usage_error(args, exact=expected)
                else:
                    self.assert_usage_error(args, *expected)
                self.assertEqual(sorted(os.listdir(self.folder)), ["content.txt"])

    def test_long_options_cut_short_to_a_start_of_their_own(self):
        """As getopt_long takes them: --pre for --prefix, --cont=utf-8, --q."""
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        code, out, err = self.run_cli("--pre", "p", "--suf=s", "--out", "o.txt", "--cont=utf-8",
                                      "--code-e", "utf-8", "--q", "content.txt", "code.txt")
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(self.read("o.txt"),
                         b"\xff\xfe" + "$kesucmd(ab,ab[x])\tpcs\r\n".encode("utf-16-le"))

    def test_encoding_names_in_any_case(self):
        self.write("content.txt", b"ab\tx\r\n")
        self.write("code.txt", b"ab\tc")
        for name in ("UTF-8", "Utf-8", "GBK", "Auto"):
            with self.subTest(name):
                code, _, err = self.run_cli("--code-encoding", name, "-o", "o.txt", "content.txt",
                                            "code.txt")
                self.assertEqual(code, 0, err)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
