#!/usr/bin/env python3
"""Reads a Windows PE file without Windows, for the release package checks.

  pe_info.py header FILE    Format=PE32|PE32+, Machine=i386|x86-64, Dll=0|1
  pe_info.py version FILE   the version resource, in the "Key=Value" lines of version_probe.exe

The version resource is found as the loader finds it: data directory 2 (resources), type
RT_VERSION (16), the first name and language below it; the VS_VERSIONINFO tree is then walked
node by node (length, value length, type, key, value, children, each aligned to 4 bytes).
"""

import struct
import sys

RT_VERSION = 16
STRING_NAMES = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion")
MACHINES = {0x14C: "i386", 0x8664: "x86-64"}


class BadFile(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise BadFile("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise BadFile("no PE signature")
        machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = self.u16(optional)
        if magic == 0x10B:
            self.format, directories = "PE32", optional + 96
        elif magic == 0x20B:
            self.format, directories = "PE32+", optional + 112
        else:
            raise BadFile(f"unknown optional header magic {magic:#x}")
        self.machine = MACHINES.get(machine, f"{machine:#06x}")
        self.dll = 1 if characteristics & 0x2000 else 0
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset, raw_size))

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise BadFile(f"RVA {rva:#x} lies past its section's file data")
                return raw_offset + rva - start
        raise BadFile(f"RVA {rva:#x} in no section")

    def resource_entries(self, directory):
        """(id or None for a named entry, target offset, is a subdirectory) of one directory."""
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        base = self.offset(self.resource_rva)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            yield (None if name & 0x80000000 else name), base + (target & 0x7FFFFFFF), bool(target & 0x80000000)

    def version_resource(self):
        if not self.resource_rva:
            raise BadFile("no resource section")
        root = self.offset(self.resource_rva)
        for type_id, names, is_dir in self.resource_entries(root):
            if type_id != RT_VERSION or not is_dir:
                continue
            for _, languages, is_dir in self.resource_entries(names):
                for _, entry, is_dir in self.resource_entries(languages):
                    if is_dir:
                        raise BadFile("version resource nested too deep")
                    rva, size = struct.unpack_from("<II", self.data, entry)
                    start = self.offset(rva)
                    return self.data[start:start + size]
        raise BadFile("no version resource")


def align4(offset):
    return (offset + 3) & ~3


def parse_node(block, offset):
    """One VS_VERSIONINFO-style node: (key, value, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    if length < 6 or offset + length > len(block):
        raise BadFile(f"bad node length {length} at {offset}")
    end = offset + length
    cursor = offset + 6
    key_end = cursor
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[cursor:key_end].decode("utf-16-le")
    cursor = align4(key_end + 2)
    if kind == 1:  # text: the length counts 16-bit characters with the terminator
        raw = block[cursor:cursor + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        cursor += 2 * value_length
    else:
        value = block[cursor:cursor + value_length]
        cursor += value_length
    children = []
    cursor = align4(cursor)
    while cursor < end:
        child = parse_node(block, cursor)
        children.append(child)
        cursor = align4(child[3])
    return key, value, children, end


def version_lines(block):
    key, fixed, children, _ = parse_node(block, 0)
    if key != "VS_VERSION_INFO":
        raise BadFile(f"root key {key!r}")
    if len(fixed) < 52:
        raise BadFile("no fixed file information")
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type) = struct.unpack_from("<10I", fixed)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    lines = [f"Signature=0x{signature:08X}",
             f"FixedFileVersion={dotted(file_ms, file_ls)}",
             f"FixedProductVersion={dotted(product_ms, product_ls)}",
             f"FixedFileType={file_type}"]
    translation = None
    strings = {}
    for child_key, _, grandchildren, _ in children:
        if child_key == "VarFileInfo":
            for var_key, var_value, _, _ in grandchildren:
                if var_key == "Translation" and len(var_value) >= 4:
                    language, code_page = struct.unpack_from("<HH", var_value)
                    translation = f"{language:04X}{code_page:04X}"
        elif child_key == "StringFileInfo":
            for table_key, _, entries, _ in grandchildren:
                strings[table_key.upper()] = {name: value for name, value, _, _ in entries}
    if translation is None:
        raise BadFile("no translation")
    lines.append(f"Translation={translation}")
    table = strings.get(translation, {})
    lines += [f"{name}={table[name]}" for name in STRING_NAMES if name in table]
    return lines


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("header", "version"):
        sys.exit("usage: pe_info.py header|version FILE")
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    try:
        pe = PeFile(data)
        if sys.argv[1] == "header":
            lines = [f"Format={pe.format}", f"Machine={pe.machine}", f"Dll={pe.dll}"]
        else:
            lines = version_lines(pe.version_resource())
    except (BadFile, struct.error, UnicodeDecodeError) as error:
        sys.exit(f"pe_info: {sys.argv[2]}: {error}")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
