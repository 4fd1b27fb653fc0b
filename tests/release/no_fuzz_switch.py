#!/usr/bin/env python3
"""Fails when a binary carries the fuzz build's cheap flushes (the function FuzzCheapFlush of
the platform layer, compiled only with WCX_FUZZ_CHEAP_FLUSH), or, with --expect, when it does
not: a release or test build must wait for the disk at every flush.

Reads the full symbol table; a binary without one (stripped) cannot be checked and fails.

usage: no_fuzz_switch.py --nm NM [--expect] BINARY...
"""
import argparse
import subprocess
import sys

MARK = "FuzzCheapFlush"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--expect", action="store_true", help="the binaries must have the switch")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    failed = 0
    for path in args.binaries:
        out = subprocess.run([args.nm, path], check=True, capture_output=True, text=True).stdout
        if not out.strip():
            print(f"{path}: no symbol table, cannot be checked")
            failed += 1
            continue
        has = MARK in out
        if has != args.expect:
            print(f"{path}: {'has' if has else 'lacks'} the fuzz build's cheap flushes")
            failed += 1
        else:
            print(f"{path}: {'has' if has else 'no'} cheap flushes, as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
