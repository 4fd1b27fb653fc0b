#!/usr/bin/env python3
"""Planted-fault trials: each fault of a list is planted alone into a scratch copy of the tree,
which is then built (the `linux` preset) and tested (`ctest --preset linux`). A fault is
caught when the build succeeds and some test fails or hangs.

The list (tests/planted/faults.txt) holds blocks:

    @ name | path/relative/to/the/tree [| equivalent: why]
    text to find (one or more lines, exactly as in the file)
    =>
    replacement (one or more lines; nothing for a deletion)

A blank line ends a block, so neither text may hold one. Lines starting with '#' outside a
block are comments. The text must occur exactly once in the
file; otherwise the fault is reported "did not apply" (the code has moved on: update or drop
the fault), never silently skipped. A fault marked equivalent changes nothing that the Linux
build can show (e.g. a step that another one makes redundant there): it is tried and listed, but
left out of the rate.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

CAUGHT, MISSED, STALE, NO_BUILD = "caught", "NOT CAUGHT", "did not apply", "did not build"
EQUIVALENT = "equivalent"


def parse_faults(path):
    faults, current, part = [], None, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("@ "):
            if current:
                faults.append(current)
            name, _, rest = line[2:].partition("|")
            file, _, note = rest.partition("|")
            note = note.strip()
            if note and not note.startswith("equivalent:"):
                sys.exit(f"{path}:{number}: a fault's third field is 'equivalent: why'")
            note = note[len("equivalent:"):].strip()
            current = {"name": name.strip(), "file": file.strip(), "find": [], "replace": [],
                       "line": number, "equivalent": note.strip()}
            part = "find"
        elif current is None:
            if line.strip() and not line.startswith("#"):
                sys.exit(f"{path}:{number}: text outside a fault block")
        elif line == "=>" and part == "find":
            part = "replace"
        elif part == "replace" and not line.strip():
            faults.append(current)  # a blank line ends the replacement
            current = part = None
        else:
            current[part].append(line)
    if current:
        faults.append(current)
    names = set()
    for fault in faults:
        if not fault["name"] or not fault["file"] or not fault["find"]:
            sys.exit(f"{path}:{fault['line']}: a fault needs a name, a file and a text to find")
        if fault["name"] in names:
            sys.exit(f"{path}:{fault['line']}: fault {fault['name']} named twice")
        names.add(fault["name"])
        fault["find"] = "\n".join(fault["find"])
        fault["replace"] = "\n".join(fault["replace"])
    return faults


def tracked_files(tree):
    if not (tree / ".git").exists():  # an exported revision: every file counts
        return [p.relative_to(tree).as_posix() for p in tree.rglob("*") if p.is_file()]
    out = subprocess.run(["git", "-C", str(tree), "ls-files", "-z"], check=True,
                         capture_output=True).stdout
    return [name for name in out.decode().split("\0") if name]


def export_revision(tree, rev, target):
    """The committed files of rev, e.g. main, in a folder of their own."""
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    archive = subprocess.Popen(["git", "-C", str(tree), "archive", rev], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", str(target)], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        sys.exit(f"git archive {rev} failed")
    return target


def sync_scratch(tree, scratch):
    """Copies the tree's tracked files into scratch, touching only those that differ, so that the
    shared build directory rebuilds incrementally."""
    scratch.mkdir(parents=True, exist_ok=True)
    wanted = set()
    for name in tracked_files(tree):
        source, target = tree / name, scratch / name
        if not source.is_file():
            continue  # deleted in the working tree
        wanted.add(name)
        data = source.read_bytes()
        if not target.is_file() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
    # Files the tree no longer has would still be built by a glob.
    for path in scratch.rglob("*"):
        relative = path.relative_to(scratch).as_posix()
        if relative.startswith("build/") or relative == "build" or not path.is_file():
            continue
        if relative not in wanted:
            path.unlink()


def run(command, cwd, log, timeout, cpus):
    if cpus:
        command = ["taskset", "-c", cpus] + command
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        try:
            process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
            out.write(f"-- timed out after {timeout} s\n")
            return None
        except BaseException:
            # Interrupted: the build or the tests stop with us, so that the fault can go at once.
            os.killpg(process.pid, 9)
            process.wait()
            raise


def build_and_test(scratch, log, args):
    """'built-failed', 'passed', 'failed' or 'hung'."""
    if not (scratch / "build" / "linux" / "build.ninja").is_file():
        if run(["cmake", "--preset", "linux"], scratch, log, 600, args.cpus) != 0:
            return "built-failed"
    if run(["cmake", "--build", "--preset", "linux", f"-j{args.jobs}"], scratch, log,
           args.build_timeout, args.cpus) != 0:
        return "built-failed"
    code = run(["ctest", "--preset", "linux", "--parallel", str(args.jobs),
                "--timeout", str(args.test_timeout), "--stop-on-failure"],
               scratch, log, args.test_timeout * 3, args.cpus)
    if code is None:
        return "hung"
    return "passed" if code == 0 else "failed"


def interrupted(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main():
    # A kill by SIGTERM or a closed terminal unwinds like Ctrl+C, so that the planted fault is
    # taken out again (a SIGKILL cannot be caught: the next run's copy of the tree takes it out).
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    here = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", type=Path, default=here,
                        help="the tree to try, its tracked files as they are now (default: this one)")
    parser.add_argument("--rev", default=None,
                        help="try this commit of the tree's repository instead, e.g. main")
    parser.add_argument("--faults", type=Path, default=here / "tests" / "planted" / "faults.txt",
                        help="the fault list (default: the one beside this script)")
    parser.add_argument("--scratch", type=Path, default=Path("/work/planted-scratch/src"),
                        help="the scratch copy with its build folder, kept between runs")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cpus", default="", help="a taskset CPU list, e.g. 0-11")
    parser.add_argument("--build-timeout", type=int, default=900)
    parser.add_argument("--test-timeout", type=int, default=120,
                        help="seconds per test binary; longer counts as a hang, which is caught")
    parser.add_argument("--only", nargs="*", help="names of the faults to try")
    parser.add_argument("--shard", default=None, metavar="I/N",
                        help="try every Nth fault from the Ith on (1 <= I <= N), e.g. 1/2 and 2/2 "
                             "side by side, each with its own --scratch")
    parser.add_argument("--check", action="store_true",
                        help="only tell which faults still apply; build and test nothing")
    parser.add_argument("--report", type=Path, default=None, help="also write the table here")
    args = parser.parse_args()

    tree = args.tree.resolve()
    scratch = args.scratch.resolve()
    if scratch == tree or tree in scratch.parents:
        sys.exit("the scratch copy must lie outside the tree")
    faults = parse_faults(args.faults)
    if args.only:
        unknown = set(args.only) - {f["name"] for f in faults}
        if unknown:
            sys.exit("no such fault: " + ", ".join(sorted(unknown)))
        faults = [f for f in faults if f["name"] in args.only]
    if args.shard:
        index, _, count = args.shard.partition("/")
        if not (index.isdigit() and count.isdigit() and 1 <= int(index) <= int(count)):
            sys.exit("--shard takes I/N with 1 <= I <= N")
        faults = faults[int(index) - 1::int(count)]

    rows = []
    def applies(fault, root):
        path = root / fault["file"]
        if not path.is_file():
            return "file gone"
        count = path.read_text().count(fault["find"])
        return None if count == 1 else ("text not found" if count == 0 else f"text found {count} times")

    if args.rev:
        tree = export_revision(tree, args.rev, scratch.parent / "revision")
    if args.check:
        for fault in faults:
            why = applies(fault, tree)
            print(f"{fault['name']:40} {fault['file']:36} {STALE + ': ' + why if why else 'applies'}")
        return 0

    sync_scratch(tree, scratch)
    log_dir = scratch.parent / "logs"
    log_dir.mkdir(parents=True, exist_ok=True)
    started = time.time()
    print(f"baseline: building and testing {tree} unchanged in {scratch} ...", flush=True)
    baseline = build_and_test(scratch, log_dir / "baseline.log", args)
    if baseline != "passed":
        sys.exit(f"the unchanged tree does not pass ({baseline}); see {log_dir / 'baseline.log'}")

    for fault in faults:
        path = scratch / fault["file"]
        why = applies(fault, scratch)  # the copy made at the start, whatever the tree does since
        detail = []
        if why:
            verdict, detail = STALE, [why]
        else:
            original = path.read_text()
            log = log_dir / f"{fault['name']}.log"
            log.unlink(missing_ok=True)
            t0 = time.time()
            try:
                path.write_text(original.replace(fault["find"], fault["replace"], 1))
                outcome = build_and_test(scratch, log, args)
            finally:
                path.write_text(original)
            verdict = {"built-failed": NO_BUILD, "passed": MISSED}.get(outcome, CAUGHT)
            if outcome == "failed":
                # ctest's closing list: "  7 - trd_tests (Failed)"
                detail += re.findall(r"^\s+\d+ - (\S+) \(", log.read_text(errors="replace"), re.M)[:1]
            if outcome == "hung":
                detail.append("hung")
            if fault["equivalent"] and verdict != NO_BUILD:
                detail.insert(0, f"({fault['equivalent']}; {verdict.lower()})")
                verdict = EQUIVALENT
            detail.append(f"{time.time() - t0:.0f} s")
        detail = " ".join(detail)
        rows.append((fault["name"], fault["file"], verdict, detail))
        print(f"{fault['name']:40} {fault['file']:36} {verdict:14} {detail}", flush=True)

    counted = [r for r in rows if r[2] in (CAUGHT, MISSED)]
    caught = sum(1 for r in counted if r[2] == CAUGHT)
    lines = ["| fault | file | result | detail |", "|---|---|---|---|"]
    lines += [f"| {n} | {f} | {v} | {d} |" for n, f, v, d in rows]
    summary = (f"{caught} of {len(counted)} planted faults caught"
               + (f" ({100.0 * caught / len(counted):.1f} %)" if counted else "")
               + f"; {sum(1 for r in rows if r[2] == STALE)} did not apply, "
               + f"{sum(1 for r in rows if r[2] == NO_BUILD)} did not build, "
               + f"{sum(1 for r in rows if r[2] == EQUIVALENT)} equivalent; "
               + f"{(time.time() - started) / 60:.0f} min")
    table = "\n".join(lines) + "\n\n" + summary + "\n"
    print("\n" + table)
    for name, _, verdict, _ in rows:
        if verdict == MISSED:
            print("not caught: " + name)
    if args.report:
        args.report.write_text(table)
    # The trial passes when nothing was missed and every fault still applied and built.
    return 0 if all(r[2] in (CAUGHT, EQUIVALENT) for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
