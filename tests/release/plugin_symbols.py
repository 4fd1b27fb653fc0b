#!/usr/bin/env python3
"""Fails when a plug-in carries code of the host library (wcx_host_support): loading plug-ins,
running programs, box capture, the dialog driver, fault arming. Those are for wcxhost and the
tests only.

Reads the full symbol table of each plug-in, not its exports: the Linux plug-ins hide every
symbol but the interface, and the Windows ones export only the interface, so what was linked
in shows only there. A plug-in without a symbol table (stripped) cannot be checked and fails.

usage: plugin_symbols.py --nm NM --host-library LIB PLUGIN...
"""
import argparse
import subprocess
import sys

# The layer's own namespace, mangled (32-bit Windows puts one more underscore in front).
NAMESPACE = "ZN4plat"


def symbols(nm, path, defined_globals_only):
    """The symbol names nm lists for a file; of an archive, those its members define."""
    args = [nm, "--defined-only", path] if defined_globals_only else [nm, path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        kind, name = parts[-2], parts[-1]
        if NAMESPACE not in name:
            continue
        # Upper-case types are the archive's global definitions; weak ones (W, V) are inline
        # and template code that any library may hold a copy of.
        if defined_globals_only and kind not in "TDBR":
            continue
        names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--host-library", required=True)
    parser.add_argument("plugins", nargs="+")
    args = parser.parse_args()

    forbidden = symbols(args.nm, args.host_library, True)
    if not forbidden:
        print(f"{args.host_library}: no functions of the host library found")
        return 1
    failed = False
    for plugin in args.plugins:
        present = symbols(args.nm, plugin, False)
        if not present:
            print(f"{plugin}: no symbol table with the platform layer's functions (stripped?)")
            failed = True
            continue
        carried = sorted(present & forbidden)
        if carried:
            failed = True
            print(f"{plugin} carries {len(carried)} function(s) of the host library:")
            for name in carried:
                print(f"  {name}")
        else:
            print(f"{plugin}: none of the host library's {len(forbidden)} functions")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
