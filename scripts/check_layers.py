#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder above it.

The folders of the process and of the libraries under it are layers; each
may include its own headers and those of the layers below, never one above
(nor a folder beside it in the same layer). A header in include/ belongs to
the folder whose source file has its name, or to the folder OWNERS gives.
Prints every include that points up and exits 1, or prints nothing and
exits 0.

    python3 scripts/check_layers.py [top]
"""
import os
import re
import sys

# Lowest first.
LAYERS = [
    ["kpub"],
    ["klog", "htmlcharset", "sinan", "dispatcher2"],
    ["swfstrings", "vali/hivali"],
    ["src/frame"],
    ["src/filter", "src/resolve", "src/robots"],
    ["src/records"],
    ["src/download"],
    ["src/intake"],
    ["src/process"],
]

# Headers of include/ without a source file of their name.
OWNERS = {
    "Bool.h": "src/frame",
    "List.h": "src/frame",
    "logger_names.h": "src/frame",
    "url_item.h": "src/frame",
    "FollowUpLookup.h": "src/resolve",
    "iplist.h": "src/resolve",
    "CommonDnsFail.h": "src/records",
    "record_helpers.h": "src/records",
    "RobotsNode.h": "src/download",
}

SOURCES = (".cpp", ".cc", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rank_of():
    return {folder: i for i, layer in enumerate(LAYERS) for folder in layer}


def folder_of(path, ranks):
    for folder in sorted(ranks, key=len, reverse=True):
        if path.startswith(folder + "/"):
            return folder
    return None


def files_of(top, folder):
    for root, _, names in os.walk(os.path.join(top, folder)):
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.join(root, name)


def header_owners(top, ranks):
    owners = dict(OWNERS)
    for folder in ranks:
        for path in files_of(top, folder):
            base = os.path.splitext(os.path.basename(path))[0] + ".h"
            if path.endswith((".cpp", ".cc")) and os.path.exists(os.path.join(top, "include", base)):
                owners[base] = folder
    return owners


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    ranks = rank_of()
    owners = header_owners(top, ranks)
    problems = []
    unowned = sorted(h for h in os.listdir(os.path.join(top, "include"))
                     if h.endswith(".h") and h not in owners)
    for header in unowned:
        problems.append("include/%s: no folder owns it (add it to OWNERS)" % header)
    scanned = [(folder, path) for folder in ranks for path in files_of(top, folder)]
    scanned += [(owners[h], os.path.join(top, "include", h)) for h in sorted(owners)
                if os.path.exists(os.path.join(top, "include", h))]
    for folder, path in scanned:
        with open(path, errors="replace") as fp:
            text = fp.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            if os.path.exists(os.path.join(top, "include", name)):
                target = owners.get(name)
            else:
                target = folder_of(name, ranks)
            if target is None or target == folder or ranks[target] < ranks[folder]:
                continue
            problems.append("%s includes %s (%s, not below %s)" % (
                os.path.relpath(path, top), name, target, folder))
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
