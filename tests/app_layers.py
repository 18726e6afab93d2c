#!/usr/bin/env python3
"""The layers of app/: each folder of app/ may include its own headers and those of the folders
listed before it in SORVEL_APP_LAYERS (app/CMakeLists.txt); the files at the top of app/ (lib,
entry, the executables' loaders) may include every folder. Test sources (`*_test.cpp`, and the
helpers named `test_*` or `*_test_*` that only tests include) may reach any layer.

Every `#include "app/..."` of the other sources is read; one that runs against the order is
printed with its file and line, and the check fails. A folder that the order does not list fails
too, so that a new folder is placed before it is used.

usage: app_layers.py APP_DIR FOLDER...   (the folders from the bottom layer up)
       app_layers.py --self-test         (the check itself, on a small tree with planted faults)
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"app/([^"]+)"')
TOP = "the top of app/"


def is_test_source(name):
    # Test bodies and the helpers only tests include may reach any layer.
    return name.endswith("_test.cpp") or name.startswith("test_") or "_test_" in name


def folder_of(relative):
    """The layer of a path below app/: its first folder, or TOP for a file of app/ itself."""
    parts = relative.split("/")
    return parts[0] if len(parts) > 1 else TOP


def check(app_dir, order):
    rank = {name: i for i, name in enumerate(order)}
    rank[TOP] = len(order)
    faults = []
    for folder in sorted(os.listdir(app_dir)):
        path = os.path.join(app_dir, folder)
        if os.path.isdir(path) and folder not in rank:
            faults.append(f"app/{folder}/: a folder the order does not list; place it in "
                          "SORVEL_APP_LAYERS (app/CMakeLists.txt)")
    for directory, folders, files in os.walk(app_dir):
        folders.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")) or is_test_source(name):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, app_dir).replace(os.sep, "/")
            own = folder_of(relative)
            if own not in rank:
                continue  # reported above
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of(match.group(1))
                    where = f"app/{relative}:{number}: includes app/{match.group(1)}"
                    if target not in rank:
                        faults.append(f"{where}, in a folder the order does not list")
                    elif rank[target] > rank[own]:
                        below = "a file" if own == TOP else f"app/{own}/"
                        above = TOP if target == TOP else f"app/{target}/"
                        faults.append(f"{where}, but {above} lies above {below} in the order")
    return faults


def self_test():
    """The check on a tree with one include of each kind, so that a check that passes everything
    cannot pass for a tree in order."""
    files = {
        "low/a.h": "#pragma once\n",
        "low/a.cpp": '#include "app/low/a.h"\n',
        "high/b.h": '#pragma once\n#include "app/low/a.h"\n',
        "high/b_test.cpp": '#include "app/top.h"\n',     # tests may reach any layer
        "low/test_helper.h": '#include "app/high/b.h"\n',
        "low/bad.cpp": '// a comment\n\n  #  include "app/high/b.h"  // planted\n',
        "low/stray.cpp": '#include "app/elsewhere/c.h"\n',
        "top.h": '#pragma once\n#include "app/high/b.h"\n',
        "high/up.cpp": '#include "app/top.h"\n',
        "unlisted/d.h": "#pragma once\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
            with open(os.path.join(root, relative), "w") as out:
                out.write(text)
        faults = check(root, ["low", "high"])
    expected = [
        "app/unlisted/: a folder the order does not list; place it in SORVEL_APP_LAYERS "
        "(app/CMakeLists.txt)",
        "app/high/up.cpp:1: includes app/top.h, but the top of app/ lies above app/high/ in the "
        "order",
        "app/low/bad.cpp:3: includes app/high/b.h, but app/high/ lies above app/low/ in the order",
        "app/low/stray.cpp:1: includes app/elsewhere/c.h, in a folder the order does not list",
    ]
    if sorted(faults) != sorted(expected):
        print("the layer check found:", *faults, "where it should have found:", *expected,
              sep="\n  ")
        return 1
    print("the layer check finds each planted include")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) < 3:
        print(__doc__)
        return 2
    faults = check(argv[1], argv[2:])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers of app/ (SORVEL_APP_LAYERS in "
              "app/CMakeLists.txt)")
        return 1
    print(f"every include of app/ follows its {len(argv) - 2} layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
