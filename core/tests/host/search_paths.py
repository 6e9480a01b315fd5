"""Checks that nothing built in the build tree looks for libraries in the folder it is
started from: every run-time search path entry of every built program and library is
$ORIGIN-based or absolute (an empty or relative entry means the working folder), the
loader resolves no program's libraries from a working folder holding look-alikes, and
a host program (a script through ctypes) started there maps none of them, whether the
engine has PDFium beside it or not.

usage: search_paths.py BUILD_DIR LIBTAVOCORE LIBPDFIUM
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

ELF_MAGIC = b"\x7fELF"
ET_EXEC, ET_DYN = 2, 3


def built_elf_files(build_dir):
    """Programs and shared libraries under the build tree; CMake's own probes and
    the install check's transient prefix are not built by us."""
    found = []
    for folder, subfolders, files in os.walk(build_dir):
        subfolders[:] = [s for s in subfolders if s not in ("CMakeFiles", "install-check")]
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                header = f.read(18)
            if len(header) == 18 and header[:4] == ELF_MAGIC:
                if int.from_bytes(header[16:18], "little") in (ET_EXEC, ET_DYN):
                    found.append(path)
    return sorted(found)


def search_path_entries(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    entries = []
    for line in out.splitlines():
        for tag in ("Library runpath: [", "Library rpath: ["):
            if tag in line:
                value = line.split(tag, 1)[1].rsplit("]", 1)[0]
                entries.append(value.split(":"))
    return entries


def loader_resolutions(path, cwd):
    """What the loader resolves the file's libraries to, started from cwd: a library
    it opened by a path relative to the working folder is listed as None."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True, cwd=cwd).stdout
    resolved = {}
    for line in out.splitlines():
        line = line.strip()
        if "=>" in line:
            name, rest = line.split("=>", 1)
            target = rest.strip().split(" (")[0].strip()
            resolved[name.strip()] = target if target.startswith("/") else None
        elif line and not line.startswith("/") and not line.startswith("linux-vdso"):
            resolved[line.split(" (")[0]] = None
    return resolved


def host(engine):
    """Run as a child: load the engine, bind PDFium, print the files mapped."""
    lib = ctypes.CDLL(engine)
    lib.tavocore_pdfium_enter.restype = ctypes.c_void_p
    lib.tavocore_pdfium_enter.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
    error = ctypes.c_char_p()
    if lib.tavocore_pdfium_enter(ctypes.byref(error)):
        lib.tavocore_pdfium_leave()
        print("bound")
    else:
        print("unbound")
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                print(fields[5].rstrip("\n"))
    return 0


def run_host(engine, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("TAVO_PDFIUM_LIB", "LD_LIBRARY_PATH")}
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--host", engine], cwd=cwd, env=env,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("the host program failed:\n" + out.stderr)
    lines = out.stdout.splitlines()
    return lines[0], set(lines[1:])


def stray_mappings(who, mapped, stray):
    taken = sorted(os.path.basename(m) for m in mapped if os.path.dirname(m) == stray)
    return ["%s maps %s from the working folder" % (who, ", ".join(taken))] if taken else []


def main():
    if sys.argv[1] == "--host":
        return host(sys.argv[2])
    build_dir, engine, pdfium = (os.path.realpath(a) for a in sys.argv[1:4])
    failures = []

    files = built_elf_files(build_dir)
    if engine not in files:
        failures.append("the engine %s was not among the files found" % engine)
    for path in files:
        for entries in search_path_entries(path):
            bad = [e for e in entries if not (e.startswith("/") or e.startswith("$ORIGIN") or e.startswith("${ORIGIN}"))]
            if bad:
                failures.append("%s searches %r (%s)" % (os.path.relpath(path, build_dir), ":".join(entries),
                                                         "an empty entry" if "" in bad else "a relative entry"))

    with tempfile.TemporaryDirectory() as root:
        clean = os.path.join(root, "clean")
        stray = os.path.join(root, "stray")
        alone = os.path.join(root, "alone")
        for folder in (clean, stray, alone):
            os.makedirs(folder)
        # The working folder holds a look-alike of every library anything built needs:
        # copies of PDFium and of the engine's own libraries (so a mapping shows where
        # it came from), links to the others.
        shutil.copy(pdfium, os.path.join(stray, "libpdfium.so"))
        for name, target in loader_resolutions(engine, clean).items():
            if target:
                shutil.copy(target, os.path.join(stray, name))
        for path in files:
            for name, target in loader_resolutions(path, clean).items():
                link = os.path.join(stray, name)
                if target and not os.path.lexists(link):
                    os.symlink(target, link)
        for path in files:
            taken = [name for name, target in loader_resolutions(path, stray).items()
                     if target is None or os.path.dirname(target) == stray]
            if taken:
                failures.append("%s loads %s from the working folder" % (os.path.relpath(path, build_dir),
                                                                         ", ".join(taken)))

        # A host loading the engine where it was built binds the PDFium beside it.
        state, mapped = run_host(engine, stray)
        if state != "bound":
            failures.append("a host did not bind PDFium beside the engine")
        failures += stray_mappings("a host loading the engine where it was built", mapped, stray)
        # Without PDFium beside it, the engine still does not take the working folder's.
        shutil.copy(engine, os.path.join(alone, "libtavocore.so"))
        state, mapped = run_host(os.path.join(alone, "libtavocore.so"), stray)
        failures += stray_mappings("a host loading the engine without PDFium beside it", mapped, stray)

    for failure in failures:
        print(failure)
    print("%d programs and libraries checked" % len(files))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
