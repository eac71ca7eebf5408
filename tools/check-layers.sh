#!/usr/bin/env bash
# Checks the direction of the dependencies between the folders of src/, read from their
# `#include "folder/..."` lines (docs/architecture.md shows the layers):
#  - no cycle between folders: when a folder includes another, nothing that one includes,
#    directly or through others, may include the first again;
#  - only the program itself (src/app) includes app/.
# Prints every offending include line and fails; silent apart from one line when all is well.
# Usage: tools/check-layers.sh [src-dir]   (default: the src/ beside this script)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
exec python3 - "$src" <<'PY'
import os
import re
import sys

src = os.path.normpath(sys.argv[1])
folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
include = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')

# edges[a][b]: the include lines by which folder a includes folder b
edges = {f: {} for f in folders}
for folder in folders:
    for root, _, files in os.walk(os.path.join(src, folder)):
        for name in sorted(files):
            path = os.path.join(root, name)
            try:
                with open(path, encoding="utf-8", errors="replace") as fh:
                    lines = fh.readlines()
            except OSError:
                continue
            for number, line in enumerate(lines, 1):
                m = include.match(line)
                if m and m.group(1) in edges and m.group(1) != folder:
                    rel = os.path.relpath(path, os.path.dirname(src))
                    edges[folder].setdefault(m.group(1), []).append(f"{rel}:{number}: {line.strip()}")

failed = False

# Only the program includes app/.
for folder in folders:
    if folder != "app" and "app" in edges[folder]:
        failed = True
        print(f"check-layers: {folder}/ includes app/ (only the program may):")
        for line in edges[folder]["app"]:
            print(f"  {line}")

# Cycles: the strongly connected components of the folder graph (Tarjan).
index, low, stack, on_stack, components = {}, {}, [], set(), []
def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in edges[v]:
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        components.append(sorted(component))
for f in folders:
    if f not in index:
        visit(f)
for component in components:
    if len(component) < 2:
        continue
    failed = True
    print(f"check-layers: these folders include each other in a circle: {', '.join(component)}")
    for a in component:
        for b in component:
            for line in edges[a].get(b, []):
                print(f"  {a} -> {b}  {line}")

if failed:
    print("check-layers: a lower folder reaches a higher one through an interface of its own "
          "(see docs/architecture.md)")
    sys.exit(1)
print(f"check-layers: {len(folders)} folders, dependencies point one way")
PY
