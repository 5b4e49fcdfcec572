#!/usr/bin/env python3
"""Fails when a quoted include climbs a layer.

Layers, lowest first: platform -> shellbase -> callcontrol, directory, connection -> shell -> app. A file
may include its own layer and the ones below it. Besides: platform/gdi includes nothing of platform/user or
the framework; the driver (aecdriver, its tests apart) uses only platform/base and platform/kernelmode; back ends reach the
system only through the call-control export lists and their own *_api.h headers.

An include is resolved as the compiler would find it: beside the including file, then from the tree's
root, then from platform/, then from the including file's own top folder, then from wherever in the tree a
file of that path exists once.
"""
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")

LAYER = {"platform": 0, "shellbase": 1, "callcontrol": 2, "directory": 2, "connection": 2, "shell": 3, "app": 4}
# What the back ends may see of the system.
BACKEND_ALLOWED = ("callcontrol/backendapi.h", "callcontrol/records.h", "callcontrol/cfxcodes.h",
                   "callcontrol/cfxlists.inc")
# The export marker of the driver's entry point.
DRIVER_ALLOWED = ("platform/modules/export.h",)
SKIP_DIRS = {".git", "build", ".cache"}


def tracked_sources():
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build")]
        for f in filenames:
            if f.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(dirpath, f), ROOT)


def build_index(files):
    by_suffix = {}
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(f)
    return by_suffix


def resolve(including, target, files, by_suffix):
    here = os.path.dirname(including)
    top = including.split("/")[0]
    for base in (here, "", "platform", top):
        cand = os.path.normpath(os.path.join(base, target))
        if cand in files:
            return cand
    found = by_suffix.get(target, [])
    return found[0] if len(found) == 1 else None


def layer_of(path):
    return LAYER.get(path.split("/")[0])


def problems_of(src, dst):
    src_top, dst_top = src.split("/")[0], dst.split("/")[0]
    if src.startswith("platform/gdi/") and (dst.startswith("platform/user/") or dst.startswith("platform/framework/")):
        yield "platform/gdi includes " + dst
    driver_code = src_top == "aecdriver" and "/tests/" not in src
    if driver_code and dst_top == "platform" and not (
            dst.startswith("platform/base/") or dst.startswith("platform/kernelmode/") or dst in DRIVER_ALLOWED):
        yield "the driver includes " + dst
    if src_top == "aecdriver" and dst_top in LAYER and dst_top != "platform":
        yield "the driver includes " + dst
    if src_top == "backends" and dst_top in LAYER and dst_top != "platform" and dst not in BACKEND_ALLOWED:
        yield "a back end includes " + dst
    ls, ld = layer_of(src), layer_of(dst)
    if ls is not None and ld is not None and ld > ls:
        yield "%s (layer %d) includes %s (layer %d)" % (src_top, ls, dst, ld)


def main():
    files = set(tracked_sources())
    by_suffix = build_index(files)
    bad = []
    for src in sorted(files):
        try:
            with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as fh:
                lines = fh.readlines()
        except OSError:
            continue
        for n, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            dst = resolve(src, m.group(1), files, by_suffix)
            if dst is None:
                continue
            for p in problems_of(src, dst):
                bad.append("%s:%d: %s" % (src, n, p))
    for b in bad:
        print("check-layers: " + b, file=sys.stderr)
    if bad:
        print("check-layers: %d include(s) climb a layer" % len(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
