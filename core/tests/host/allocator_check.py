"""Checks that every program built runs with jemalloc, as the application does, so
that what the tests and benches see of memory and speed is what a user's program
does: each program in the build tree's bin folder but the sanitized ones needs
libjemalloc and defines its malloc_conf; no library needs it (a library can't
choose the allocator of the program loading it) and no sanitized program has it.

usage: allocator_check.py BIN_DIR
"""
import os
import subprocess
import sys


def elf_kind(path):
    """'program', 'library' or None."""
    with open(path, "rb") as f:
        header = f.read(18)
    if len(header) < 18 or header[:4] != b"\x7fELF":
        return None
    headers = subprocess.run(["readelf", "-l", "-W", path], capture_output=True, text=True).stdout
    return "program" if "Requesting program interpreter" in headers else "library"


def needs_jemalloc(path):
    dynamic = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    return "[libjemalloc.so" in dynamic


def dynamic_symbols(path, defined_only=False):
    command = ["nm", "-D"] + (["--defined-only"] if defined_only else []) + [path]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def sanitized(path):
    """Built with AddressSanitizer, whose allocator it keeps (linked as a library or,
    with clang, into the program)."""
    return "__asan_init" in dynamic_symbols(path)


def main():
    bin_dir = sys.argv[1]
    failures, programs, seen = [], 0, 0
    for name in sorted(os.listdir(bin_dir)):
        path = os.path.join(bin_dir, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        kind = elf_kind(path)
        if kind is None:
            continue
        seen += 1
        if kind == "library" or sanitized(path):
            if needs_jemalloc(path):
                failures.append("%s needs libjemalloc, which only an unsanitized program may choose" % name)
            continue
        programs += 1
        if not needs_jemalloc(path):
            failures.append("%s runs on glibc's malloc: link it with tavo_allocator" % name)
        elif "malloc_conf" not in dynamic_symbols(path, defined_only=True):
            failures.append("%s has jemalloc without the program's settings (tools/allocator_settings.cpp)" % name)
    if seen == 0:
        failures.append("no program found in %s" % bin_dir)
    for failure in failures:
        print(failure)
    print("%d programs checked" % programs)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
