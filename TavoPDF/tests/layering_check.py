#!/usr/bin/env python3
"""The application's folders look one way.

Reads the `#include` lines of TavoPDF/ and the member definitions (`Foo::bar(`) of its
.cpp files, and fails naming each include that reaches a folder above the including
file's, each member defined outside the folder of its class's header, and each widget
header included by a model's file: widgets observe models.

A model's file is every file of session/, a header declaring a model (DocumentViewModel
or a class derived, however indirectly, from FeatureModel) and a .cpp defining a
model's members. A widget header is any header of Qt's widgets module (read from the
installed headers: the folder given as the second argument, else Debian's), any
header of TavoPDF/ declaring a class derived from QWidget, and any header of TavoPDF/
that includes a widget header.

Folders, bottom to top; a folder may use the folders listed before it:
"""
import pathlib
import re
import sys

ORDER = [
    "ui",        # theme, symbols, dialog folders, the sheets' parts, the library folder
    "display",   # the page view: renders, maps coordinates, hands input to interactions
    "session",   # the document, the edit pipeline, the window's shared state, the bridge
    "window",    # sidebar, thumbnails, bookmarks, search, go to page, split view, unlock view, password sheet
    "marking",   # watermarks, headers and footers
    "library",   # signatures and stamps (their sheets use marking's controls)
    "annotate",  # the annotation tools, overlay and editors (stamps come from library)
    "tools",     # compress, flatten, export, recognition, split, protected copy, Pages import
    "forms",     # form design and filling, the form builder, responses (Detect Fields asks recognition)
    "compose",   # the compose model and window, batch jobs (use marking and tools)
    "shell",     # on top: application, document windows, menus, settings; composes the rest
]

# Known exceptions, each to go. None is left: keep it so. An entry that no longer
# happens fails too, so the list only shrinks.
KNOWN_INCLUDES: set = set()
KNOWN_DEFINITIONS: set = set()
KNOWN_WIDGET_INCLUDES: set = set()

# Where Debian installs Qt's widgets module; the build passes Qt's own folder.
QT_WIDGETS = pathlib.Path("/usr/include/x86_64-linux-gnu/qt6/QtWidgets")

RANK = {folder: rank for rank, folder in enumerate(ORDER)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z]+)/([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")
TYPE = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?[:{]")
DEFINITION = re.compile(r"^(?!\s)(?!.*;\s*$)[^=(]*?\b([A-Za-z_]\w*)(?:::[A-Za-z_]\w*)*::(?:~?[A-Za-z_]\w*|operator\W+)\s*\(")
# A class with bases, over as many lines as it takes; an export macro may precede the name.
DERIVED = re.compile(r"\b(?:class|struct)\s+(?:[A-Z][A-Z0-9_]*_EXPORT\s+)?([A-Za-z_]\w*)\s*(?:final\s*)?"
                     r":(?!:)\s*([^;{]*)\{")
BASE = re.compile(r"^\s*(?:(?:public|protected|private|virtual)\s+)*(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)")


def derivations(text):
    """(class, [base, ...]) for each class with bases declared in the text."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    for match in DERIVED.finditer(text):
        bases, depth, part = [], 0, ""
        for char in match.group(2) + ",":
            depth += char == "<"
            depth -= char == ">"
            if char == "," and depth == 0:
                if base := BASE.match(part):
                    bases.append(base.group(1))
                part = ""
            else:
                part += char
        yield match.group(1), bases


def descendants(roots, classes):
    """The roots and every class derived from them, however indirectly."""
    found = set(roots)
    while True:
        more = {name for name, bases in classes if name not in found and found.intersection(bases)}
        if not more:
            return found
        found |= more


def qt_widgets_module(folder):
    """The header names of Qt's widgets module and the class declarations in them."""
    if not (folder / "qwidget.h").is_file():
        raise SystemExit(f"{folder}: no Qt widgets headers here; give their folder as the second argument")
    # A few old names (qaction.h, qundostack.h…) only point at the GUI module's.
    gui = folder.parent / "QtGui"
    names = {"QtWidgets"} | {path.name for path in folder.iterdir() if not (gui / path.name).exists()}
    classes = []
    for path in sorted(folder.glob("*.h")):
        classes.extend(derivations(path.read_text(encoding="utf-8", errors="replace")))
    return names, classes


def sources(root):
    for folder in sorted(p for p in root.iterdir() if p.is_dir()):
        if folder.name in ("tests", "bench", "install"):
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix in (".cpp", ".hpp"):
                yield folder.name, path


def check(root, qt_widgets=QT_WIDGETS):
    """The faults of the tree at root, one text each, and the number of files read."""
    failures = []
    files = [(folder, path, f"{folder}/{path.relative_to(root / folder).as_posix()}") for folder, path in sources(root)]
    lines = {name: path.read_text(encoding="utf-8").splitlines() for _, path, name in files}

    unknown = sorted({folder for folder, _, _ in files if folder not in RANK})
    for folder in unknown:
        failures.append(f"{folder}/: a folder missing from the order at the top of {pathlib.Path(__file__).name}")

    # Which folder each class's header is in; a name declared in two folders is skipped.
    owner, declared = {}, {}
    for folder, path, name in files:
        if path.suffix != ".hpp":
            continue
        for line in lines[name]:
            match = TYPE.match(line)
            if match:
                owner.setdefault(match.group(1), set()).add(folder)
        declared[name] = list(derivations("\n".join(lines[name])))
    project = [derivation for classes in declared.values() for derivation in classes]
    models = descendants({"DocumentViewModel", "FeatureModel"}, project) - {"FeatureModel"}

    # Widget headers, each with what makes it one: Qt's widgets module, then the
    # project's headers that declare a widget or include a widget header.
    qt_names, qt_classes = qt_widgets_module(qt_widgets)
    widgets = descendants({"QWidget"}, qt_classes + project)
    includes = {}  # file: [(line number, "folder/File.hpp" or "<Header>")]
    for _, _, name in files:
        includes[name] = []
        for number, line in enumerate(lines[name], 1):
            if match := INCLUDE.match(line):
                includes[name].append((number, f"{match.group(1)}/{match.group(2)}"))
            elif match := SYSTEM_INCLUDE.match(line):
                includes[name].append((number, f"<{match.group(1)}>"))
    why = {f"<{header}>": "" for header in qt_names} | {f"<QtWidgets/{header}>": "" for header in qt_names}
    for header, classes in declared.items():
        if widget := next((cls for cls, _ in classes if cls in widgets), None):
            why[header] = f" (it declares the widget {widget})"
    while more := {header: f" (through {included})" for header in declared if header not in why
                   for _, included in includes[header] if included in why}:
        why |= more

    seen_includes, seen_definitions, seen_widgets = set(), set(), set()
    for folder, path, name in files:
        model = "session/" if folder == "session" else None
        if not model and path.suffix == ".hpp":
            model = next((cls for cls, _ in declared[name] if cls in models), None)
        for number, line in enumerate(lines[name], 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in RANK and RANK.get(folder, -1) < RANK[match.group(1)]:
                included = f"{match.group(1)}/{match.group(2)}"
                key = (name, included)
                if key in KNOWN_INCLUDES:
                    seen_includes.add(key)
                else:
                    failures.append(f"{name}:{number}: includes {included}, but {match.group(1)}/ lies above {folder}/")
            if path.suffix != ".cpp":
                continue
            match = DEFINITION.match(line)
            if not match:
                continue
            cls = match.group(1)
            if not model and cls in models:
                model = cls
            folders = owner.get(cls)
            if not folders or len(folders) != 1 or folder in folders:
                continue
            home = next(iter(folders))
            key = (name, cls)
            if key in KNOWN_DEFINITIONS:
                seen_definitions.add(key)
            else:
                failures.append(f"{name}:{number}: defines a member of {cls}, whose header is in {home}/")
        for number, included in includes[name] if model else []:
            if included not in why:
                continue
            if (name, included) in KNOWN_WIDGET_INCLUDES:
                seen_widgets.add((name, included))
            else:
                failures.append(f"{name}:{number}: includes {included}, a widget's header{why[included]}, in a file "
                                f"of {model}: a model never calls a widget")

    for key in sorted(set(KNOWN_INCLUDES) - seen_includes):
        failures.append(f"{key[0]} no longer includes {key[1]}: remove it from KNOWN_INCLUDES")
    for key in sorted(set(KNOWN_DEFINITIONS) - seen_definitions):
        failures.append(f"{key[0]} no longer defines members of {key[1]}: remove it from KNOWN_DEFINITIONS")
    for key in sorted(KNOWN_WIDGET_INCLUDES - seen_widgets):
        failures.append(f"{key[0]} no longer includes {key[1]}: remove it from KNOWN_WIDGET_INCLUDES")
    return failures, len(files)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    qt_widgets = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else QT_WIDGETS
    failures, count = check(root, qt_widgets)
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} layering fault(s); the order is at the top of {__file__}")
        return 1
    known = len(KNOWN_INCLUDES) + len(KNOWN_DEFINITIONS) + len(KNOWN_WIDGET_INCLUDES)
    print(f"{count} files: every include looks down, every member is defined in its class's folder "
          f"and no model includes a widget, apart from {known} known exceptions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
