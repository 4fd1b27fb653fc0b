#!/usr/bin/env python3
"""Planted-fault trials: each fault of a list is planted alone into a scratch copy of the tree,
which is then built (the `linux` preset) and tested (`ctest --preset linux`). A fault is
caught when the build succeeds and some test fails or hangs.

The list (tests/planted/faults.txt) holds blocks:

    @ name | path/relative/to/the/tree
    text to find (one or more lines, exactly as in the file)
    =>
    replacement (one or more lines; nothing for a deletion)

Lines starting with '#' outside a block are comments. The text must occur exactly once in the
file; otherwise the fault is reported "did not apply" (the code has moved on: update or drop
the fault), never silently skipped.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

CAUGHT, MISSED, STALE, NO_BUILD = "caught", "NOT CAUGHT", "did not apply", "did not build"


def parse_faults(path):
    faults, current, part = [], None, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("@ "):
            if current:
                faults.append(current)
            name, _, file = line[2:].partition("|")
            current = {"name": name.strip(), "file": file.strip(), "find": [], "replace": [],
                       "line": number}
            part = "find"
        elif current is None:
            if line.strip() and not line.startswith("#"):
                sys.exit(f"{path}:{number}: text outside a fault block")
        elif line == "=>" and part == "find":
            part = "replace"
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
        # Blank lines at a block's end separate blocks; they are not part of the replacement.
        while fault["replace"] and not fault["replace"][-1].strip():
            fault["replace"].pop()
        fault["find"] = "\n".join(fault["find"])
        fault["replace"] = "\n".join(fault["replace"])
    return faults


def tracked_files(tree):
    out = subprocess.run(["git", "-C", str(tree), "ls-files", "-z"], check=True,
                         capture_output=True).stdout
    return [name for name in out.decode().split("\0") if name]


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


def main():
    here = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", type=Path, default=here, help="the tree to try (default: this one)")
    parser.add_argument("--faults", type=Path, default=None,
                        help="the fault list (default: TREE/tests/planted/faults.txt)")
    parser.add_argument("--scratch", type=Path, default=Path("/work/planted-scratch/src"),
                        help="the scratch copy with its build folder, kept between runs")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cpus", default="", help="a taskset CPU list, e.g. 0-11")
    parser.add_argument("--build-timeout", type=int, default=900)
    parser.add_argument("--test-timeout", type=int, default=120,
                        help="seconds per test binary; longer counts as a hang, which is caught")
    parser.add_argument("--only", nargs="*", help="names of the faults to try")
    parser.add_argument("--check", action="store_true",
                        help="only tell which faults still apply; build and test nothing")
    parser.add_argument("--report", type=Path, default=None, help="also write the table here")
    args = parser.parse_args()

    tree = args.tree.resolve()
    scratch = args.scratch.resolve()
    if scratch == tree or tree in scratch.parents:
        sys.exit("the scratch copy must lie outside the tree")
    faults = parse_faults(args.faults or tree / "tests" / "planted" / "faults.txt")
    if args.only:
        unknown = set(args.only) - {f["name"] for f in faults}
        if unknown:
            sys.exit("no such fault: " + ", ".join(sorted(unknown)))
        faults = [f for f in faults if f["name"] in args.only]

    rows = []
    def applies(fault):
        path = tree / fault["file"]
        if not path.is_file():
            return "file gone"
        count = path.read_text().count(fault["find"])
        return None if count == 1 else ("text not found" if count == 0 else f"text found {count} times")

    if args.check:
        for fault in faults:
            why = applies(fault)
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
        why = applies(fault)
        detail = ""
        if why:
            verdict, detail = STALE, why
        else:
            original = path.read_text()
            path.write_text(original.replace(fault["find"], fault["replace"], 1))
            log = log_dir / f"{fault['name']}.log"
            log.unlink(missing_ok=True)
            t0 = time.time()
            try:
                outcome = build_and_test(scratch, log, args)
            finally:
                path.write_text(original)
            verdict = {"built-failed": NO_BUILD, "passed": MISSED}.get(outcome, CAUGHT)
            detail = {"hung": "hung"}.get(outcome, "") + f" {time.time() - t0:.0f} s"
            if outcome == "failed":
                failed = [line.split("-", 1)[-1].strip() for line in log.read_text().splitlines()
                          if "***Failed" in line or "(Failed)" in line or "***Timeout" in line]
                if failed:
                    detail = failed[0].split()[0] + detail
        rows.append((fault["name"], fault["file"], verdict, detail.strip()))
        print(f"{fault['name']:40} {fault['file']:36} {verdict:14} {detail.strip()}", flush=True)

    counted = [r for r in rows if r[2] in (CAUGHT, MISSED)]
    caught = sum(1 for r in counted if r[2] == CAUGHT)
    lines = ["| fault | file | result | detail |", "|---|---|---|---|"]
    lines += [f"| {n} | {f} | {v} | {d} |" for n, f, v, d in rows]
    summary = (f"{caught} of {len(counted)} planted faults caught"
               + (f" ({100.0 * caught / len(counted):.1f} %)" if counted else "")
               + f"; {sum(1 for r in rows if r[2] == STALE)} did not apply, "
               + f"{sum(1 for r in rows if r[2] == NO_BUILD)} did not build; "
               + f"{(time.time() - started) / 60:.0f} min")
    table = "\n".join(lines) + "\n\n" + summary + "\n"
    print("\n" + table)
    for name, _, verdict, _ in rows:
        if verdict == MISSED:
            print("not caught: " + name)
    if args.report:
        args.report.write_text(table)
    # The trial passes when nothing was missed and every fault still applied and built.
    return 0 if all(r[2] == CAUGHT for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
