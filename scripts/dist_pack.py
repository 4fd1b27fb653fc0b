#!/usr/bin/env python3
"""Writes the release packages from the stripped deliverables that scripts/dist.sh staged.

The same deliverables give the same package bytes: every entry carries the release date as its
time, fixed permissions and no owner, the entries go in sorted order, and the gzip header holds
neither a file name nor a time.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import os
import re
import tarfile
import zipfile

PLUGINS = {
    # product: (extension, file format as the texts name it, file description)
    "Kavro": ("scl", "SCL archives", "SCL archives for Total Commander"),
    "Pelmo": ("trd", "TRD disk images", "TRD images for Total Commander"),
}


def fill(template_path, values, crlf):
    with open(template_path, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@" + key + "@", value)
    leftover = re.findall(r"@[A-Z]+@", text)
    if leftover:
        raise SystemExit(f"dist_pack: {template_path} keeps placeholders {leftover}")
    return text.replace("\n", "\r\n").encode("ascii") if crlf else text.encode("ascii")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_zip(path, entries, date_time):
    """entries: {name: bytes}; written in sorted order, deflated, with one fixed time."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that unzip on Linux gives rw-r--r--
            info.external_attr = 0o100644 << 16
            archive.writestr(info, entries[name], compresslevel=9)
    with open(path, "wb") as f:
        f.write(buffer.getvalue())


def write_tar_gz(path, top, entries, mtime):
    """entries: {name: (bytes, mode)} below the folder top; sorted, owned by 0:0 without names."""
    def info(name, size, mode, kind):
        item = tarfile.TarInfo(name)
        item.size, item.mode, item.type, item.mtime = size, mode, kind, mtime
        item.uid = item.gid = 0
        item.uname = item.gname = ""
        return item

    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        archive.addfile(info(top, 0, 0o755, tarfile.DIRTYPE))
        for name in sorted(entries):
            data, mode = entries[name]
            archive.addfile(info(f"{top}/{name}", len(data), mode, tarfile.REGTYPE), io.BytesIO(data))
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as packed:
            packed.write(buffer.getvalue())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True, help="release date, YYYY-MM-DD")
    parser.add_argument("--stage", required=True, help="folder with win32/, win64/ and linux/")
    parser.add_argument("--templates", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    year, month, day = (int(part) for part in args.date.split("-"))
    date_time = (year, month, day, 0, 0, 0)
    # Midnight UTC of the release date, whatever the local time zone.
    mtime = int(datetime.datetime(year, month, day, tzinfo=datetime.timezone.utc).timestamp())
    common = {"VERSION": args.version, "DATE": args.date, "YEAR": str(year)}
    packages = []

    for product, (extension, file_format, description) in PLUGINS.items():
        values = dict(common, PRODUCT=product, EXT=extension, FORMAT=file_format, DESCRIPTION=description)
        inf = (
            "[plugininstall]\n"
            f"description={product} {args.version}: ZX Spectrum {file_format} (.{extension}) in Total Commander\n"
            "type=wcx\n"
            f"file={product}.wcx\n"
            f"defaultdir={product}\n"
            f"defaultextension={extension}\n"
        )
        entries = {
            f"{product}.wcx": read(os.path.join(args.stage, "win32", f"{product}.wcx")),
            f"{product}.wcx64": read(os.path.join(args.stage, "win64", f"{product}.wcx64")),
            "README.txt": fill(os.path.join(args.templates, "windows-README.txt.in"), values, crlf=True),
            "pluginst.inf": inf.replace("\n", "\r\n").encode("ascii"),
        }
        name = f"{product}-{args.version}.zip"
        write_zip(os.path.join(args.out, name), entries, date_time)
        packages.append(name)

    top = f"kavro-pelmo-{args.version}"
    linux = os.path.join(args.stage, "linux")
    entries = {
        "Kavro.wcx": (read(os.path.join(linux, "Kavro.wcx")), 0o755),
        "Pelmo.wcx": (read(os.path.join(linux, "Pelmo.wcx")), 0o755),
        "wcxhost": (read(os.path.join(linux, "wcxhost")), 0o755),
        "INSTALL.txt": (fill(os.path.join(args.templates, "linux-INSTALL.txt.in"), common, crlf=False), 0o644),
    }
    name = f"{top}-linux-x86_64.tar.gz"
    write_tar_gz(os.path.join(args.out, name), top, entries, mtime)
    packages.append(name)

    with open(os.path.join(args.out, "SHA256SUMS"), "w", encoding="ascii", newline="\n") as sums:
        for name in sorted(packages):
            sums.write(f"{hashlib.sha256(read(os.path.join(args.out, name))).hexdigest()}  {name}\n")


if __name__ == "__main__":
    main()
