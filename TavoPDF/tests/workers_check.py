#!/usr/bin/env python3
"""Background work starts in one place, never on Qt's global thread pool.

Qt splits large paints and picture conversions over QThreadPool::globalInstance()
and waits for the pieces on the main thread: long work there freezes the window
once it holds as many threads as there are cores. The application starts work off
the main thread only through ui/Workers.hpp, which runs it on the application's own
pools or on a pool an owner keeps for itself.

Reads every .cpp and .hpp of TavoPDF/ (the tests and benches too: their helpers stand
in for the application) and fails naming each line that
- uses QtConcurrent or includes it (it runs on the global pool unless told otherwise),
- reaches QThreadPool::globalInstance(),
- keeps a QThreadPool of its own (a pool an owner keeps is a Workers::OwnPool,
  which starts work only through Workers),
- in the application's code, makes a thread of its own (std::thread, std::async,
  QThread::create, a QThread subclass).
"""
import pathlib
import re
import sys

FACILITY = {"ui/Workers.hpp", "ui/Workers.cpp"}

# Files allowed to name the global pool, each with why. An entry that no longer
# happens fails too, so the list only shrinks.
KNOWN_GLOBAL = {
    # Looks at the global pool to show that the application's long work leaves it free.
    "tests/workers_test.cpp",
}

CONCURRENT = re.compile(r"\bQtConcurrent\b")
GLOBAL = re.compile(r"\bQThreadPool::globalInstance\b")
THREADS = re.compile(r"\bstd::(?:j?thread|async)\b|\bQThread::create\b|\bnew\s+QThread\b|public\s+QThread\b")
# QThreadPool named other than as Qt's global pool (which GLOBAL reports).
OWN_POOL = re.compile(r"\bQThreadPool\b(?!::globalInstance\b)")
COMMENT = re.compile(r"//.*$")


def sources(root):
    for path in sorted(root.rglob("*")):
        if path.suffix in (".cpp", ".hpp") and "install" not in path.relative_to(root).parts[:1]:
            yield path.relative_to(root).as_posix(), path


def code_lines(path):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        yield number, COMMENT.sub("", line)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    files = list(sources(root))
    failures = []
    named_global = set()
    for name, path in files:
        if name in FACILITY:
            continue
        application = name.split("/")[0] not in ("tests", "bench")
        for number, line in code_lines(path):
            where = f"{name}:{number}"
            if CONCURRENT.search(line):
                failures.append(f"{where}: QtConcurrent outside ui/Workers (use Workers::run)")
            if GLOBAL.search(line):
                named_global.add(name)
                if name not in KNOWN_GLOBAL:
                    failures.append(f"{where}: Qt's global thread pool (use a pool of Workers)")
            if OWN_POOL.search(line) and not line.lstrip().startswith("#include"):
                failures.append(f"{where}: a QThreadPool of its own (keep a Workers::OwnPool)")
            if application and THREADS.search(line):
                failures.append(f"{where}: a thread of its own (use Workers::run)")
    for name in sorted(KNOWN_GLOBAL - named_global):
        failures.append(f"{name}: no longer names the global pool; remove it from KNOWN_GLOBAL")

    summary = (f"{len(failures)} place(s) start background work outside ui/Workers" if failures else
               f"{len(files)} files start background work only through ui/Workers")
    print("\n".join(failures + [summary]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
