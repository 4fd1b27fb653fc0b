#!/usr/bin/env python3
"""Checks that every export of a 32-bit plug-in is stdcall: it returns with `ret 4*N`, N being
its argument count. Total Commander calls every export as stdcall; a cdecl export returns with a
plain `ret`, leaves its arguments on the host's stack and crashes the host soon after.

  stdcall_exports.py --objdump OBJDUMP --sources DIR DLL...

The argument counts come from the plug-ins' own declarations of the exports (`WCX_EXPORT ...
Name(...)` in DIR's frame/, scl/ and trd/); the names from frame/exports.def. Each export is
found through the DLL's export table, as a host finds it, and its code read with objdump: every
`ret` reached from its entry, through jumps to the starts of other functions (tail calls and
split-off cold parts), must pop exactly 4*N bytes.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_info import BadFile, PeFile  # noqa: E402

DECLARATION = re.compile(r"\bWCX_EXPORT\b[^;{}()]*?\b(\w+)\s*\(([^()]*)\)", re.S)
LABEL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^([0-9a-f]+) <")


def interface_names(sources):
    with open(os.path.join(sources, "frame", "exports.def")) as f:
        return [line.split()[0] for line in f if line.split() and line.split()[0] != "EXPORTS"]


def argument_counts(sources):
    """Name -> set of argument counts over every declaration of it."""
    counts = {}
    for folder in ("frame", "scl", "trd"):
        for directory, _, files in os.walk(os.path.join(sources, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(directory, name)) as f:
                    text = re.sub(r"//[^\n]*|^[ \t]*#[^\n]*", "", f.read(), flags=re.M)
                for match in DECLARATION.finditer(text):
                    parameters = match.group(2).strip()
                    count = 0 if parameters in ("", "void") else parameters.count(",") + 1
                    counts.setdefault(match.group(1), set()).add(count)
    return counts


def exports(path):
    """Name -> virtual address of each exported function."""
    with open(path, "rb") as f:
        data = f.read()
    pe = PeFile(data)
    if pe.format != "PE32":
        raise BadFile(f"{pe.format}, not a 32-bit DLL")
    optional = pe.u32(0x3C) + 24
    image_base = pe.u32(optional + 28)
    export_rva = pe.u32(optional + 96)
    if not export_rva:
        raise BadFile("no export table")
    directory = pe.offset(export_rva)
    _, functions, names, address_table, name_table, ordinal_table = struct.unpack_from("<6I", data, directory + 16)
    result = {}
    for i in range(names):
        name_offset = pe.offset(pe.u32(pe.offset(name_table) + 4 * i))
        name = data[name_offset:data.index(b"\0", name_offset)].decode("ascii")
        ordinal = pe.u16(pe.offset(ordinal_table) + 2 * i)
        if ordinal >= functions:
            raise BadFile(f"{name}: ordinal {ordinal} out of range")
        result[name] = image_base + pe.u32(pe.offset(address_table) + 4 * ordinal)
    return result


def functions(objdump, path):
    """Start address -> (symbol, [(mnemonic, operands)]) over the DLL's code."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True).stdout
    blocks = {}
    current = None
    for line in text.splitlines():
        label = LABEL.match(line)
        if label:
            current = blocks.setdefault(int(label.group(1), 16), (label.group(2), []))
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            current[1].append((instruction.group(2), instruction.group(3)))
    return blocks


def popped_bytes(blocks, start):
    """The operands of every ret reached from start: None for a plain ret, else the byte count."""
    seen, pending, pops = set(), [start], []
    while pending:
        address = pending.pop()
        if address in seen or address not in blocks:
            continue
        seen.add(address)
        for mnemonic, operands in blocks[address][1]:
            if mnemonic in ("ret", "retl"):
                pops.append(int(operands.lstrip("$"), 16) if operands.startswith("$") else 0)
            elif mnemonic.startswith("j"):
                target = TARGET.match(operands)
                if target:
                    pending.append(int(target.group(1), 16))
    return pops


def check(path, names, counts, objdump):
    problems = []
    try:
        table = exports(path)
    except (OSError, BadFile, struct.error, ValueError) as error:
        return [f"{path}: {error}"]
    blocks = functions(objdump, path)
    for name in names:
        declared = counts.get(name, set())
        if len(declared) != 1:
            problems.append(f"{name}: {'no declaration' if not declared else 'declared with ' + ' and '.join(map(str, sorted(declared))) + ' arguments'}")
            continue
        expected = 4 * next(iter(declared))
        if name not in table:
            problems.append(f"{name}: not exported")
            continue
        if table[name] not in blocks:
            problems.append(f"{name}: no function starts at {table[name]:#x} (a stripped DLL?)")
            continue
        pops = popped_bytes(blocks, table[name])
        if not pops:
            problems.append(f"{name}: no ret found in {blocks[table[name]][0]}")
        wrong = sorted(set(p for p in pops if p != expected))
        if wrong:
            problems.append(f"{name}: returns with {' and '.join('ret' if p == 0 else f'ret {p}' for p in wrong)}, "
                            f"not ret {expected} ({expected // 4} argument{'' if expected == 4 else 's'}): not stdcall")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--sources", required=True)
    parser.add_argument("dlls", nargs="+")
    arguments = parser.parse_args()
    names = interface_names(arguments.sources)
    counts = argument_counts(arguments.sources)
    failed = False
    for path in arguments.dlls:
        problems = check(path, names, counts, arguments.objdump)
        for problem in problems:
            print(f"FAILED  {os.path.basename(path)}: {problem}")
        if problems:
            failed = True
        else:
            print(f"ok      {os.path.basename(path)}: {len(names)} exports return with ret 4*N")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
