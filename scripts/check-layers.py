#!/usr/bin/env python3
"""Refuses an include that points up a layer, and two folders that include
each other, inside common/ and server/.

The layers, lowest first, are the folders in the order common/CMakeLists.txt
and server/CMakeLists.txt add them (all of common/ below all of server/). A
file may include its own folder and the folders below it. Only quoted
includes that name a folder of a layer ("server/http/cgi.h") are read.

    scripts/check-layers.py [--root DIR]

Exit status 0 when every include points down, 1 with one line per fault
(file:line: what is wrong), 2 when the layer order cannot be read.
"""
import argparse
import os
import re
import sys

TOPS = ("common", "server")  # lowest first
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
FOLDER_LIST = re.compile(r"^\s*foreach\s*\(\s*dir\s+([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class OrderUnreadable(Exception):
    pass


def layer_order(root):
    """The folders, lowest first ("common/text", ...), from the CMake lists."""
    order = []
    for top in TOPS:
        lists = os.path.join(root, top, "CMakeLists.txt")
        try:
            with open(lists, encoding="utf-8") as f:
                match = FOLDER_LIST.search(f.read())
        except OSError as e:
            raise OrderUnreadable("cannot read %s: %s" % (lists, e.strerror))
        if not match:
            raise OrderUnreadable("%s: no 'foreach(dir ...)' line naming its folders in layer order" % lists)
        order += [top + "/" + name for name in match.group(1).split()]
    return order


def folder_of(path):
    """"server/http/x.cpp" -> "server/http"; None outside the layers' tops."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] not in TOPS:
        return None
    return parts[0] + "/" + parts[1]


def source_files(root):
    for top in TOPS:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(directory, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check(root):
    """Lines naming each fault, in file order."""
    order = layer_order(root)
    rank = {folder: i for i, folder in enumerate(order)}
    faults = []
    first_include = {}  # (from folder, to folder) -> "file:line"
    for relative, full in source_files(root):
        source = folder_of(relative)
        if source is None:
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = folder_of(match.group(1))
            if target is None or target == source:
                continue
            where = "%s:%d" % (relative, number)
            if source not in rank:
                faults.append("%s: %s is not in the layer order (%s)" % (where, source, " < ".join(order)))
                break
            if target not in rank:
                faults.append("%s: includes %s from %s, a folder not in the layer order (%s)"
                              % (where, match.group(1), target, " < ".join(order)))
                continue
            first_include.setdefault((source, target), where)
            if rank[target] > rank[source]:
                faults.append("%s: includes %s, but %s is below %s and may not include it"
                              % (where, match.group(1), source, target))
    for (source, target), where in sorted(first_include.items()):
        back = first_include.get((target, source))
        if back is not None and source < target:
            faults.append("%s and %s include each other (%s, %s)" % (source, target, where, back))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    root = os.path.abspath(parser.parse_args().root)
    try:
        faults = check(root)
    except OrderUnreadable as e:
        print("check-layers: %s" % e, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("check-layers: %d include(s) against the layer order" % len(faults), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
