#!/usr/bin/env python3
"""Writes the fixed notices text of the PDFium build the engine ships with, from the
licence files of that build (third_party/pdfium/licenses, fetched by scripts/setup.sh).

usage: license_notices.py third_party/pdfium > core/src/lib/license_notices.txt
"""
import json
import pathlib
import sys

# Component folders of the wheel that do not apply to this glibc source build
# (Android, musl and V8/XFA builds).
SKIP = {"android", "pbin_musl", "cibw_musl", "v8_xfa"}


def main(root):
    root = pathlib.Path(root)
    v = json.loads((root / "version.json").read_text())
    lines = [
        "TavoPDF third-party notices",
        f"PDFium {v['major']}.{v['minor']}.{v['build']}.{v['patch']} ({v['origin']}, linux x86_64)",
    ]
    files = sorted(p for p in (root / "licenses" / "BUILD_LICENSES").rglob("*")
                   if p.is_file() and not SKIP & set(p.relative_to(root / "licenses" / "BUILD_LICENSES").parts[:-1]))
    out = "\n".join(lines) + "\n"
    for p in files:
        name = p.relative_to(root / "licenses" / "BUILD_LICENSES").as_posix()
        out += "\n" + "=" * 72 + "\n" + name + "\n" + "=" * 72 + "\n\n"
        raw = p.read_bytes()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:  # a few notices are Latin-1
            text = raw.decode("latin-1")
        out += text.rstrip("\n") + "\n"
    sys.stdout.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
