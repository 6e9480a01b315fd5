#!/usr/bin/env python3
"""The application's folders look one way.

Reads the `#include "folder/File.hpp"` lines of TavoPDF/ and the member definitions
(`Foo::bar(`) of its .cpp files, and fails naming each include that reaches a folder
above the including file's, each member defined outside the folder of its class's
header, and each widget header included by a model's file (session/, a header
declaring a model, a .cpp defining a model's members): widgets observe models.

Folders, bottom to top; a folder may use the folders listed before it:
"""
import pathlib
import re
import sys

ORDER = [
    "ui",        # theme, symbols, dialog folders, the sheets' parts, the library folder
    "display",   # the page view: renders, maps coordinates, hands input to interactions
    "session",   # the document, the edit pipeline, the window's shared state, the bridge
    "window",    # sidebar, thumbnails, bookmarks, search, go to page, split view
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

# The headers of widgets the models are given as interfaces instead.
WIDGET_HEADERS = {"display/TavoPDFView.hpp"}
MODEL = re.compile(r"^\s*class\s+([A-Za-z_]\w*)\s*(?:final\s*)?:\s*public\s+FeatureModel\b")

RANK = {folder: rank for rank, folder in enumerate(ORDER)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z]+)/([^"]+)"')
TYPE = re.compile(r"^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+([A-Za-z_]\w*)\s*(?:final\s*)?[:{]")
DEFINITION = re.compile(r"^(?!\s)(?!.*;\s*$)[^=(]*?\b([A-Za-z_]\w*)(?:::[A-Za-z_]\w*)*::(?:~?[A-Za-z_]\w*|operator\W+)\s*\(")


def sources(root):
    for folder in sorted(p for p in root.iterdir() if p.is_dir()):
        if folder.name in ("tests", "bench", "install"):
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix in (".cpp", ".hpp"):
                yield folder.name, path


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    failures = []
    files = list(sources(root))

    unknown = sorted({folder for folder, _ in files if folder not in RANK})
    for folder in unknown:
        failures.append(f"{folder}/: a folder missing from the order at the top of {pathlib.Path(__file__).name}")

    # Which folder each class's header is in; a name declared in two folders is skipped.
    owner = {}
    models = {"DocumentViewModel"}
    for folder, path in files:
        if path.suffix != ".hpp":
            continue
        for line in path.read_text(encoding="utf-8").splitlines():
            match = TYPE.match(line)
            if match:
                owner.setdefault(match.group(1), set()).add(folder)
            match = MODEL.match(line)
            if match:
                models.add(match.group(1))

    seen_includes, seen_definitions, seen_widgets = set(), set(), set()
    for folder, path in files:
        name = f"{folder}/{path.relative_to(root / folder).as_posix()}"
        widget_includes, model = [], "session/" if folder == "session" else None
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and f"{match.group(1)}/{match.group(2)}" in WIDGET_HEADERS:
                widget_includes.append((number, f"{match.group(1)}/{match.group(2)}"))
            if not model and path.suffix == ".hpp" and (declared := MODEL.match(line)):
                model = declared.group(1)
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
        for number, included in widget_includes if model else []:
            if (name, included) in KNOWN_WIDGET_INCLUDES:
                seen_widgets.add((name, included))
            else:
                failures.append(f"{name}:{number}: includes {included}, a widget's header, in a file of {model}: "
                                f"a model never calls a widget")

    for key in sorted(set(KNOWN_INCLUDES) - seen_includes):
        failures.append(f"{key[0]} no longer includes {key[1]}: remove it from KNOWN_INCLUDES")
    for key in sorted(set(KNOWN_DEFINITIONS) - seen_definitions):
        failures.append(f"{key[0]} no longer defines members of {key[1]}: remove it from KNOWN_DEFINITIONS")

    for key in sorted(KNOWN_WIDGET_INCLUDES - seen_widgets):
        failures.append(f"{key[0]} no longer includes {key[1]}: remove it from KNOWN_WIDGET_INCLUDES")

    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} layering fault(s); the order is at the top of {__file__}")
        return 1
    known = len(KNOWN_INCLUDES) + len(KNOWN_DEFINITIONS) + len(KNOWN_WIDGET_INCLUDES)
    print(f"{len(files)} files: every include looks down, every member is defined in its class's folder "
          f"and no model includes a widget, apart from {known} known exceptions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
