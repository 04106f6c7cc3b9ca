#!/usr/bin/env python3
"""Runs lantra-cli on hostile tables, as it is and with a join report, and checks that each run
ends by itself with the exit status that its input calls for, within its time and memory
bounds, leaving an earlier result as it was when it fails. Prints a table of the time and the
peak memory of every case. Then runs it where the files around it are hostile (reports into
FIFOs and devices, results over tables, names that are not UTF-8, tables at the 2 GiB edge with
--full) and under address-space limits that make memory run out at every step.

usage: sweep.py LANTRA_CLI [--full]

--full adds the cases of a million lines and of 200 MB, which take minutes; without it those
are run a hundred times smaller.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Callable, Optional

# The exit statuses of lantra-cli.
WRITTEN, NO_CONTENT, NOTHING = 0, 2, 3

GOOD_CONTENT = b"w\th\r\n"
GOOD_CODE = b"w\tc"
# A word that no random file holds by chance at the start of a line.
CHINESE_CONTENT = "词语\t提示\r\n".encode()

MB = 1 << 20
EARLIER = b"an earlier result"


@dataclass
class Case:
    name: str
    content: Callable[[], bytes]
    code: Callable[[], bytes]
    statuses: tuple  # the exit statuses the input allows
    records: Optional[int] = None  # the records written, when known
    seconds: float = 20  # the time bound of one run


def const(data):
    return lambda: data


def random_bytes(seed, size):
    return lambda: random.Random(seed).randbytes(size)


def utf16le(units):
    return b"\xff\xfe" + b"".join(u.to_bytes(2, "little") for u in units)


def utf16be(units):
    return b"\xfe\xff" + b"".join(u.to_bytes(2, "big") for u in units)


def units(text):
    return [ord(c) for c in text]


def lines(count, fmt):
    """`count` lines by the bytes format `fmt` (which takes the line's number), ascending."""
    def make():
        return b"".join(fmt % i for i in range(count))
    return make


def cases(full):
    million = 1_000_000 if full else 10_000
    big = 200 * MB if full else 2 * MB
    big_records = big // len(b"w%08d\thint-text\r\n" % 0)
    tab, cr, lf = 9, 13, 10
    result = [
        Case("empty content table", const(b""), const(GOOD_CODE), (NO_CONTENT,)),
        Case("empty code table", const(GOOD_CONTENT), const(b""), (NOTHING,)),
    ]
    for mark in (b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"):
        result += [
            Case(f"content table {mark.hex(' ')} alone", const(mark), const(GOOD_CODE),
                 (NO_CONTENT,)),
            Case(f"code table {mark.hex(' ')} alone", const(GOOD_CONTENT), const(mark),
                 (NOTHING,)),
        ]
    for seed, size in ((1, 1024), (2, 64 * 1024), (3, MB)):
        # Random bytes may hold a CR LF record by chance, but never the word of the other table.
        result += [
            Case(f"random content table, {size} bytes", random_bytes(seed, size),
                 const(GOOD_CODE), (NO_CONTENT, NOTHING)),
            Case(f"random code table, {size} bytes", const(CHINESE_CONTENT),
                 random_bytes(seed, size), (NOTHING,)),
        ]
    result += [
        Case("random utf-16le content table", lambda: b"\xff\xfe" + random_bytes(4, 65536)(),
             const(GOOD_CODE), (NO_CONTENT, NOTHING)),
        Case("random utf-16be code table", const(CHINESE_CONTENT),
             lambda: b"\xfe\xff" + random_bytes(5, 65536)(), (NOTHING,)),
        Case("20 MB content table without line break", const(b"x\t" * (10 * MB)),
             const(GOOD_CODE), (NO_CONTENT,)),
        # Cut into lines of 4095 units, of which every second one starts with the word w.
        Case("20 MB code table without line break", const(GOOD_CONTENT),
             const(b"w\t" * (10 * MB)), (WRITTEN,), (20 * MB // 4095 + 2) // 2),
        Case("4095-unit code line", const(b"w" * 4094 + b"\th\r\n"),
             const(b"w" * 4094 + b"\t"), (WRITTEN,), 1),
        Case("4096-unit code line", const(b"w" * 4094 + b"\th\r\n"),
             const(b"w" * 4094 + b"\tc\n"), (WRITTEN,), 1),
        Case(f"{million} identical content words", const(GOOD_CONTENT * million),
             const(GOOD_CODE), (WRITTEN,), 1, 60),
        Case(f"{million} distinct words in ascending order",
             lines(million, b"w%07d\th\r\n"), lines(million, b"w%07d\tc\n"), (WRITTEN,), million,
             60),
        Case("content table: NUL first", const(b"\0" + GOOD_CONTENT), const(GOOD_CODE),
             (NO_CONTENT,)),
        Case("content table: NUL in the middle", const(b"w\th\r\n\0v\th\r\n"),
             const(b"w\tc\nv\tc"), (WRITTEN,), 1),
        Case("content table: NUL last", const(GOOD_CONTENT + b"\0"), const(GOOD_CODE),
             (WRITTEN,), 1),
        # On two cores the records are cut while the text is decoded; the cutting ends at the NUL
        # long before the decoding meets the malformed byte.
        Case("content table: NUL, then a malformed byte a megabyte behind it",
             const(GOOD_CONTENT + b"\0" + b"v\th\r\n" * 200_000 + b"\xff"), const(GOOD_CODE),
             (WRITTEN,), 1),
        Case("code table: NUL first", const(GOOD_CONTENT), const(b"\0" + GOOD_CODE), (NOTHING,)),
        Case("code table: NUL in the middle", const(GOOD_CONTENT), const(b"w\tc\n\0w\tc"),
             (WRITTEN,), 1),
        Case("code table: NUL last", const(GOOD_CONTENT), const(GOOD_CODE + b"\0"), (WRITTEN,),
             1),
        Case("utf-16le lone and reversed surrogates",
             const(utf16le([0xD800, tab, 0x68, cr, lf, 0xDC00, 0xD800, tab, 0x68, cr, lf])),
             const(utf16le([0xD800, tab, 0x63, lf, 0xDC00, 0xD800, tab, 0x63])), (WRITTEN,), 2),
        Case("utf-16be lone and reversed surrogates",
             const(utf16be([0xDC00, tab, 0x68, cr, lf, 0xDFFF, 0xDBFF, tab, 0x68, cr, lf])),
             const(utf16be([0xDFFF, 0xDBFF, tab, 0x63, lf, 0xDC00, tab, 0x63])), (WRITTEN,), 2),
        Case("overlong and 5- to 8-byte utf-8 forms",
             const(b"\xc0\x80\th\r\n\xf8\x88\x80\x80\x80\th\r\n"
                   b"\xfc\x84\x80\x80\x80\x80\th\r\n\xff\x80\x80\x80\x80\x80\x80\x80\th\r\n"),
             const(b"\xc0\x80\tc\n\xf8\x88\x80\x80\x80\tc\n\xfc\x84\x80\x80\x80\x80\tc\n"
                   b"\xff\x80\x80\x80\x80\x80\x80\x80\tc\n"), (WRITTEN,), 4),
        Case("gbk with a broken trail byte",
             const("词".encode("gbk") + b"\x81\x20" + "\t提示\r\n".encode("gbk")),
             const("词".encode("gbk") + b"\x81\x20\tc"), (WRITTEN,), 1),
        Case("content table: cr only", const(b"w\th\rv\th\r"), const(b"w\tc\nv\tc"),
             (NO_CONTENT,)),
        Case("content table: lf only", const(b"w\th\nv\th\n"), const(b"w\tc\nv\tc"),
             (NO_CONTENT,)),
        Case("content table: mixed line ends", const(b"a\t1\r\nb\t2\nc\t3\rd\t4\r\n"),
             const(b"a\tx\nb\ty\nc\tz\nd\tq"), (WRITTEN,), 2),
        Case("code table: cr only", const(GOOD_CONTENT), const(b"w\tc\rw\tc\r"), (WRITTEN,), 2),
        Case("code table: lf only", const(GOOD_CONTENT), const(b"w\tc\nw\tc\n"), (WRITTEN,), 2),
        Case("code table: mixed line ends", const(GOOD_CONTENT),
             const(b"\r\nw\tc\r\nw\tc\nw\tc\r\r\n\nw\tc"), (WRITTEN,), 4),
        Case(f"content table of {big // MB} MB", lines(big_records, b"w%08d\thint-text\r\n"),
             lines(1000, b"w%08d\tc\n"), (WRITTEN,), 1000, 300),
        Case(f"code table of {big // MB} MB", lines(1000, b"w%08d\thint-text\r\n"),
             lines(big_records, b"w%08d\tcode-text\r\n"), (WRITTEN,), 1000, 300),
    ]
    return result


@dataclass
class Run:
    status: Optional[int] = None  # None: it did not end in time
    records: int = 0
    seconds: float = 0
    peak_kb: int = 0


def measure(cli, options, case, folder, problems):
    """Runs lantra-cli once on the case's tables with `options`; checks its exit status, its
    records and its result file."""
    output = os.path.join(folder, "result.txt")
    timing = os.path.join(folder, "time.txt")
    # An earlier result, which a failed run must leave as it was.
    with open(output, "wb") as file:
        file.write(EARLIER)
    command = ["/usr/bin/time", "-f", "%e %M", "-o", timing, cli, "-o", output, *options,
               os.path.join(folder, "content.txt"), os.path.join(folder, "code.txt")]
    try:
        done = subprocess.run(command, capture_output=True, timeout=case.seconds)
    except subprocess.TimeoutExpired:
        problems.append(f"did not end within {case.seconds} s")
        return Run()
    with open(timing) as file:
        # time(1) writes a line of its own before the figures when the program was signalled.
        seconds, peak_kb = file.read().split()[-2:]
    written = re.match(rb"(\d+) records? written", done.stdout)
    run = Run(done.returncode, int(written.group(1)) if written else 0, float(seconds),
              int(peak_kb))
    if run.status not in case.statuses:
        problems.append(f"exit status {run.status}, expected {case.statuses}: "
                        f"{done.stderr.decode(errors='replace').strip()}")
    if case.records is not None and run.status == WRITTEN and run.records != case.records:
        problems.append(f"{run.records} records, expected {case.records}")
    with open(output, "rb") as file:
        result = file.read()
    if run.status == WRITTEN and (not result.startswith(b"\xff\xfe") or len(result) % 2 != 0):
        problems.append("the result file does not start with FF FE or has an odd size")
    if run.status != WRITTEN and result != EARLIER:
        problems.append("a failed run changed the earlier result")
    if any(name.startswith(".lantra-") for name in os.listdir(folder)):
        problems.append("a temporary file was left behind")
    return run


def run_case(cli, case, folder):
    """Runs the case as it is and with a join report; returns the input's size, both runs and
    what went wrong."""
    sizes = 0
    for name, make in (("content.txt", case.content), ("code.txt", case.code)):
        data = make()
        sizes += len(data)
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    problems = []
    plain = measure(cli, [], case, folder, problems)
    report = os.path.join(folder, "report.txt")
    reported = measure(cli, ["--report", report], case, folder, problems)
    if (reported.status, reported.records) != (plain.status, plain.records):
        problems.append("the run with a report ended otherwise than the one without")
    if reported.status is not None:
        with open(report, "rb") as file:
            try:
                file.read().decode("utf-8")
            except UnicodeDecodeError as error:
                problems.append(f"the report is not UTF-8: {error}")
    bound_kb = (32 * MB + 8 * sizes) // 1024
    if max(plain.peak_kb, reported.peak_kb) > bound_kb:
        problems.append(f"peak memory above {bound_kb} kB")
    return sizes, plain, reported, problems


def path_cases(cli, folder, full):
    """Runs lantra-cli where the files around a run are hostile: the report or the result in the
    way of something, two names for one file, names that are not UTF-8, a table at the edge of
    the size limit, and memory that runs out part-way. Returns (name, problems) pairs."""
    def path(name):
        return os.path.join(folder, name)

    def write(name, data):
        with open(path(name), "wb") as file:
            file.write(data)

    def run(args, env=None, seconds=20, limit=None):
        environment = dict(os.environ, LC_ALL="C", TMPDIR=path("tmp"))
        environment.update(env or {})

        def limits():
            if limit is not None:
                import resource
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            done = subprocess.run([cli, *args], cwd=folder, env=environment, capture_output=True,
                                  timeout=seconds, preexec_fn=limits)
        except subprocess.TimeoutExpired:
            return None, ""
        return done.returncode, done.stdout.decode(errors="replace") + \
            done.stderr.decode(errors="replace")

    os.makedirs(path("tmp"), exist_ok=True)
    write("content.txt", GOOD_CONTENT)
    write("code.txt", GOOD_CODE)
    write("other.txt", b"keep")
    os.mkfifo(path("r.fifo"))
    if not os.path.lexists(path("link.txt")):
        os.symlink("other.txt", path("link.txt"))
    results = []

    def expect(name, args, statuses, env=None, seconds=20, limit=None, check=None):
        status, output = run(args, env, seconds, limit)
        problems = []
        if status not in statuses:
            problems.append(f"exit status {status}, expected {statuses}: {output.strip()[:300]}")
        if "terminate called" in output or "std::bad_alloc" in output:
            problems.append("an exception escaped")
        if check is not None:
            problems += check()
        if open(path("other.txt"), "rb").read() != b"keep":
            problems.append("a file that was never named was changed")
            write("other.txt", b"keep")
        for left in os.listdir(folder):
            if left.startswith(".lantra-"):
                problems.append("a temporary file was left behind")
                os.remove(path(left))
        results.append((f"{name}: exit {status}", problems))

    def unchanged(name, data):
        return lambda: [] if open(path(name), "rb").read() == data else [f"{name} was changed"]

    expect("report to a FIFO", ["--report", "r.fifo", "content.txt", "code.txt"], (1,), seconds=10)
    expect("report to /dev/full", ["--report", "/dev/full", "content.txt", "code.txt"], (1,))
    expect("report through a symbolic link", ["--report", "link.txt", "content.txt", "code.txt"],
           (1,))
    expect("report and output one new file", ["-o", "out.txt", "--report", "./out.txt",
                                              "content.txt", "code.txt"], (1,),
           check=lambda: ["out.txt was written"] if os.path.exists(path("out.txt")) else [])
    write("tmp/Lantra_result.txt", GOOD_CODE)
    expect("default result is the code table", ["content.txt", "tmp/Lantra_result.txt"], (1,),
           check=unchanged("tmp/Lantra_result.txt", GOOD_CODE))
    write("tmp/Lantra_result.txt", GOOD_CONTENT)
    expect("default result is the content table", ["tmp/Lantra_result.txt", "code.txt"], (1,),
           check=unchanged("tmp/Lantra_result.txt", GOOD_CONTENT))
    os.remove(path("tmp/Lantra_result.txt"))
    os.link(path("other.txt"), path("tmp/Lantra_result.txt"))
    expect("hard link at the default result", ["content.txt", "code.txt"], (WRITTEN,))
    os.remove(path("tmp/Lantra_result.txt"))
    # A deployed table made read-only: renaming over it would need no right to write it.
    write("deployed.txt", b"keep")
    os.chmod(path("deployed.txt"), 0o444)
    expect("read-only result", ["-o", "deployed.txt", "content.txt", "code.txt"], (NOTHING,),
           check=unchanged("deployed.txt", b"keep"))
    expect("read-only report", ["--report", "deployed.txt", "content.txt", "code.txt"], (1,),
           check=unchanged("deployed.txt", b"keep"))
    os.chmod(path("deployed.txt"), 0o644)
    expect("result to standard output", ["-o", "-", "content.txt", "code.txt"], (1,),
           check=lambda: ["a file named - was written"] if os.path.exists(path("-")) else [])
    # A standard stream that is a table: what goes there would be appended to it.
    for stream, table in (("stdout", "content.txt"), ("stderr", "code.txt")):
        before = open(path(table), "rb").read()
        with open(path(table), "ab") as into:
            streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, stream: into}
            done = subprocess.run([cli, "-o", "out.txt", "content.txt", "code.txt"], cwd=folder,
                                  env=dict(os.environ, LC_ALL="C"), timeout=20, **streams)
        problems = [] if done.returncode == 1 else [f"exit status {done.returncode}, expected 1"]
        if open(path(table), "rb").read() != before:
            problems.append(f"{table} was changed")
            write(table, before)
        if os.path.exists(path("out.txt")):
            problems.append("out.txt was written")
            os.remove(path("out.txt"))
        results.append((f"{stream} appended to {table}: exit {done.returncode}", problems))
    expect("result name not UTF-8", ["-o", b"r\xff.txt", "content.txt", "code.txt"], (1,),
           check=lambda: [f"a result was written: {n!r}" for n in os.listdir(folder)
                          if n.startswith("r\udcff")])
    # Just under the limit: a table that loads or is refused cleanly, never a crash.
    edge = [2147483645, 2147483646] if full else []
    for size in edge:
        with open(path("huge.txt"), "wb") as file:
            file.truncate(size)
        expect(f"content table of {size} bytes", ["huge.txt", "code.txt"], (NO_CONTENT,),
               seconds=300)
        os.remove(path("huge.txt"))
    # Memory that runs out anywhere: never a success with records missing, never an abort.
    records = 200_000 if full else 20_000
    write("big.txt", b"".join(b"w%07d\thint-%d\r\n" % (i, i) for i in range(records)))
    write("bigcode.txt", b"".join(b"w%07d\tc\n" % i for i in range(records)))
    # From enough memory down in small steps, until the content table itself does not fit: on
    # the way the code table, the index, the report and the result each run out in turn.
    limit = 6 * MB + records * 400
    while limit > 6 * MB:
        expect(f"{records} records within {limit // 1024} KiB of address space",
               ["-o", "out.txt", "--report", "report.txt", "big.txt", "bigcode.txt"],
               (WRITTEN, NO_CONTENT, NOTHING, 4), limit=limit,
               check=lambda: [] if not os.path.exists(path("out.txt")) or
               open(path("out.txt"), "rb").read().count(b"$\x00k\x00") == records
               else ["a result with records missing"])
        if os.path.exists(path("out.txt")):
            os.remove(path("out.txt"))
        if "does not fit" in run(["--report", "-", "big.txt", "bigcode.txt"], limit=limit)[1] \
                and "content table" in run(["big.txt", "bigcode.txt"], limit=limit)[1]:
            break
        limit -= records * 20
    # Memory too tight to start in: below some limit the loader fails (status 127, or no process
    # at all), and just above it the start-up of the argument parser runs out, which must end as
    # a run that generated nothing, never as an abort. The edge moves with the build: every limit
    # around it, 8 KiB apart.
    aborted = []
    for limit in range(4 * MB, 12 * MB, 8 * 1024):
        try:
            status, output = run(["content.txt", "code.txt"], limit=limit)
        except OSError:
            continue  # not started at all
        if status is None or status not in (WRITTEN, NOTHING, 127) or "terminate called" in output:
            aborted.append(f"{limit // 1024} KiB: exit {status}: {output.strip()[:200]}")
    results.append(("starting within 4 to 12 MiB of address space", aborted))
    return results


def figures(run):
    if run.status is None:
        return "- | -"
    return f"{run.seconds:.2f} | {run.peak_kb / 1024:.1f}"


def main():
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit(__doc__)
    cli, full = os.path.abspath(sys.argv[1]), "--full" in sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="lantra-sweep-")
    failures = 0
    try:
        print("| case | input bytes | exit | records | time (s) | peak memory (MB) "
              "| with --report: time (s) | peak memory (MB) |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|")
        for case in cases(full):
            size, plain, reported, problems = run_case(cli, case, folder)
            print(f"| {case.name} | {size} | {plain.status} | {plain.records} | "
                  f"{figures(plain)} | {figures(reported)} |", flush=True)
            for problem in problems:
                print(f"  FAILED: {problem}", flush=True)
            failures += bool(problems)
        print()
        print("| hostile paths and limits | result |")
        print("|---|---|")
        paths = path_cases(cli, folder, full)
        for name, problems in paths:
            print(f"| {name} | {'ok' if not problems else 'FAILED'} |", flush=True)
            for problem in problems:
                print(f"  FAILED: {problem}", flush=True)
            failures += bool(problems)
    finally:
        shutil.rmtree(folder)
    total = len(cases(full)) + len(paths)
    print(f"{total - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
