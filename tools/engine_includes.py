#!/usr/bin/env python3
"""Checks the quoted includes between the engine's files.

Usage: engine_includes.py [--engine DIR] [--circles] [--modules] [--layers] [--names] [--strict]
                          [--map]

--circles (the default, and what the CTest test runs): every include circle between files, a
  strongly connected component of the include graph with more than one file, is printed with the
  includes that close it; the status is 1 when a circle outside ALLOWED_CIRCLES exists.
--modules: the circles between modules, a module being a header with its source file (a header
  that another file implements counts with it, see MODULE_OF), each with the includes inside it,
  and which layers of LAYERS each spans. Only reports; the status is 0. A module circle inside one
  layer is that layer's business; one across layers is an upward dependency to cut. With --strict
  the status is 1 when any module circle exists (the tray program's CTest test runs it so on
  tray/, whose forms and pages must not include one another in a circle).
--layers: every include from a file of a lower layer to a header of a higher one under LAYERS,
  grouped by included header with a count, then the files LAYERS leaves without a layer, then
  for each test file the lowest layer whose tests folder can hold it (the highest layer it
  includes). Only reports; the status is 0, or with --strict 1 when an upward include exists
  (what the CTest test engine_layers runs).
--map: every file of the engine (tests and tools left out) with its layer under LAYERS.
--names: with --layers, also the names each lower file uses from each higher header it
  includes, and per pair of layers every name a lower layer's files use from any higher header
  (whether it arrives through a direct include or another header), with the header that declares
  it and how many files use it. A word match against the headers' top-level declarations, member
  accesses left out: good enough to count and to list; a local name equal to a higher one is a
  false hit.

An include "x.h" resolves the way the build resolves it: the including file's own folder first,
then the engine's include path (ENGINE_INCLUDE_PATH, in order). Includes that resolve nowhere in
the engine (system and other folders' headers) are left out. Every file of the engine is read,
tests and tools included: a circle through test support code is a circle too.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

# The folders of every engine target's include path, in the order the build gives them.
ENGINE_INCLUDE_PATH = ["include", "clib", "geometry", "model", "nesting", "run", "tests/support"]

# Circles that cannot be broken before the files move: each a set of paths relative to engine/.
# The goal is an empty list; the test fails on any circle that is not listed here exactly.
ALLOWED_CIRCLES = []

# The engine's five layers, 1 clib, 2 geometry, 3 model, 4 nesting, 5 run, one folder each. A key is
# a path relative to engine/: a folder (ending in "/"); the longest key that matches a file wins.
# Tests and tools are left out: a test lives in the tests folder of the highest layer it includes
# (see --layers), a tool uses what it likes. The build gives each layer's library only its own
# and the lower layers' folders; --layers --strict (a CTest test) checks the same on the files.
LAYER_NAMES = {1: "clib", 2: "geometry", 3: "model", 4: "nesting", 5: "run"}
LAYERS = {
    # The public interface: return codes and callback words every layer may use.
    "include/": 1,
    "clib/": 1,
    "geometry/": 2,
    "model/": 3,
    "nesting/": 4,
    "run/": 5,
}

# Headers whose functions another file implements: they count as that file's module.
MODULE_OF = {
    "geometry/contour_fixer.h": "geometry/contour_repair",
}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def engine_files(engine):
    """Every source and header file under engine/, as paths relative to it."""
    found = []
    for root, dirs, files in os.walk(engine):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(root, name), engine))
    return found


def include_graph(engine, files):
    """Map of file -> list of (line, included file) for the includes that resolve in engine/."""
    known = set(files)
    graph = {}
    for rel in files:
        with open(os.path.join(engine, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        edges = []
        for m in INCLUDE_RE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            target = resolve(m.group(1), os.path.dirname(rel), known)
            if target is not None:
                edges.append((line, target))
        graph[rel] = edges
    return graph


def resolve(name, folder, known):
    """The engine file an include of `name` from `folder` reaches, or None."""
    for base in [folder] + ENGINE_INCLUDE_PATH:
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate in known:
            return candidate
    return None


def strongly_connected(graph):
    """Tarjan's components of the include graph (iterative: no recursion limit to hit)."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    components = []
    counter = 0
    for start in graph:
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, i = work.pop()
            if i == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            targets = [t for _, t in graph[node]]
            if i < len(targets):
                work.append((node, i + 1))
                nxt = targets[i]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    return components


def check_circles(graph):
    circles = [c for c in strongly_connected(graph) if len(c) > 1]
    circles.sort()
    allowed = [sorted(c) for c in ALLOWED_CIRCLES]
    failing = 0
    for circle in circles:
        members = set(circle)
        mark = "allowed" if circle in allowed else "CIRCLE"
        failing += mark == "CIRCLE"
        print(f"{mark} of {len(circle)} files:")
        for rel in circle:
            for line, target in graph[rel]:
                if target in members:
                    print(f"  {rel}:{line} includes {target}")
    for circle in allowed:
        if circle not in circles:
            print("allowed circle no longer exists (take it off ALLOWED_CIRCLES): "
                  + ", ".join(circle))
            failing += 1
    print(f"{len(circles)} include circles, {failing} not allowed")
    return 1 if failing else 0


def module_of(rel):
    return MODULE_OF.get(rel, os.path.splitext(rel)[0])


def report_modules(graph, strict=False):
    """Circles of the module graph, tests and tools left out."""
    modules = defaultdict(list)
    for rel in sorted(graph):
        if is_test_or_tool(rel):
            continue
        mine = module_of(rel)
        modules.setdefault(mine, [])
        for line, target in graph[rel]:
            theirs = module_of(target)
            if theirs != mine and not is_test_or_tool(target):
                modules[mine].append((f"{rel}:{line}", theirs))
                modules.setdefault(theirs, [])
    for mine in modules:
        modules[mine] = [(line, theirs) for line, theirs in modules[mine]]
    circles = sorted((c for c in strongly_connected(modules) if len(c) > 1), key=len)
    for circle in circles:
        members = set(circle)
        layers = sorted({LAYER_NAMES[layer] for layer in
                         (layer_of(m + ".h") or layer_of(m + ".cpp") for m in circle)
                         if layer is not None})
        print(f"module circle of {len(circle)} ({', '.join(layers)}): {' '.join(circle)}")
        for mine in circle:
            for where, theirs in modules[mine]:
                if theirs in members:
                    print(f"  {where} -> {theirs}")
    print(f"{len(circles)} module circles")
    return 1 if strict and circles else 0


def layer_of(rel):
    best = None
    for key, layer in LAYERS.items():
        if rel == key or (key.endswith(("/", "_")) and rel.startswith(key)):
            if best is None or len(key) > len(best[0]):
                best = (key, layer)
    return None if best is None else best[1]


def is_test_or_tool(rel):
    parts = rel.split("/")
    return "tests" in parts or parts[0] == "tools" or rel == "library_entry.cpp"


# A word that is not a member access (fields share names with functions and globals).
WORD_RE = re.compile(r"(?<![.>\w])[A-Za-z_][A-Za-z_0-9]*\b")
DECLARED_RE = [
    re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)", re.M),
    re.compile(r"^(?:typedef\s+)?(?:struct|enum|union)\s+([A-Za-z_]\w*)\s*\{", re.M),
    re.compile(r"^typedef\s+(?!struct\b|enum\b|union\b)[^;{(]*?\b([A-Za-z_]\w*)\s*;", re.M),
    re.compile(r"^typedef\b[^;{]*?\(\s*\*\s*([A-Za-z_]\w*)\s*\)", re.M),
    re.compile(r"^}\s*([A-Za-z_]\w*)\s*;", re.M),
    re.compile(r"^(?!typedef\b|return\b|#)[A-Za-z_][\w \t\*]*?\b([A-Za-z_]\w*)\s*\(", re.M),
    re.compile(r"^extern\b[^;(]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;", re.M),
    re.compile(r"^\s+([A-Z][A-Z0-9_]{2,})\s*(?:=[^,;]*)?,?\s*$", re.M),
]
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "defined", "static_assert",
             "alignof", "decltype", "operator", "noexcept", "assert"}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declared_names(engine, header, cache):
    if header not in cache:
        with open(os.path.join(engine, header), encoding="utf-8", errors="replace") as f:
            text = strip_comments(f.read())
        names = set()
        for pattern in DECLARED_RE:
            names.update(pattern.findall(text))
        cache[header] = {n for n in names - NOT_NAMES if not re.match(r"QRV_\w*_H$", n)}
    return cache[header]


def used_words(engine, rel, cache):
    if rel not in cache:
        with open(os.path.join(engine, rel), encoding="utf-8", errors="replace") as f:
            cache[rel] = set(WORD_RE.findall(strip_comments(f.read())))
    return cache[rel]


def report_layers(engine, graph, with_names, strict):
    upward = defaultdict(list)
    unmapped = []
    for rel in sorted(graph):
        if is_test_or_tool(rel):
            continue
        low = layer_of(rel)
        if low is None:
            unmapped.append(rel)
            continue
        for line, target in graph[rel]:
            high = layer_of(target)
            if high is not None and high > low:
                upward[target].append((rel, line, low, high))
    total = sum(len(v) for v in upward.values())
    print(f"{total} includes from a lower layer to a higher one, of {len(upward)} headers")
    declared_cache, words_cache = {}, {}
    by_pair = defaultdict(set)
    for target in sorted(upward, key=lambda t: (-len(upward[t]), t)):
        rows = upward[target]
        high = rows[0][3]
        print(f"{target} ({LAYER_NAMES[high]}) included by {len(rows)} lower files:")
        for rel, line, low, _ in rows:
            extra = ""
            if with_names:
                names = declared_names(engine, target, declared_cache)
                # A .cpp's names come through its own header too: count the pair of both.
                used = used_words(engine, rel, words_cache)
                own = os.path.splitext(rel)[0] + ".h"
                if own in graph and own != rel:
                    used = used | used_words(engine, own, words_cache)
                taken = sorted(names & used)
                by_pair[(low, high)].update(taken)
                extra = f"  [{len(taken)}: {' '.join(taken)}]"
            print(f"  {rel}:{line} ({LAYER_NAMES[low]}){extra}")
    if with_names:
        # Every name a lower file uses from any higher header, whether it arrives through a
        # direct include or through another header: what the lower layer takes from above.
        higher = defaultdict(dict)
        for header in sorted(graph):
            layer = layer_of(header)
            if header.endswith(".h") and layer is not None and not is_test_or_tool(header):
                for name in declared_names(engine, header, declared_cache):
                    higher[layer].setdefault(name, header)
        taken = defaultdict(lambda: defaultdict(set))
        for rel in sorted(graph):
            low = layer_of(rel)
            # The interface header's slot fields carry the operations' names: not a use.
            if low is None or is_test_or_tool(rel) or rel.startswith("include/"):
                continue
            used = used_words(engine, rel, words_cache)
            for high in range(low + 1, 6):
                for name in used:
                    header = higher[high].get(name)
                    if header is not None and layer_of(header) == high:
                        taken[(low, high)][name].add(rel)
        for (low, high), names in sorted(taken.items()):
            print(f"{LAYER_NAMES[low]} takes {len(names)} names from {LAYER_NAMES[high]}:")
            for name in sorted(names, key=lambda n: (higher[high][n], n)):
                print(f"  {name} ({higher[high][name]}; {len(names[name])} files)")
    if unmapped:
        print(f"{len(unmapped)} files without a layer:")
        for rel in unmapped:
            print(f"  {rel}")
    print("tests and their layer (the highest layer they include):")
    for rel in sorted(graph):
        if "tests" not in rel.split("/"):
            continue
        layers = [layer_of(t) for _, t in reach(graph, rel) if not is_test_or_tool(t)]
        layers = [x for x in layers if x is not None]
        top = max(layers) if layers else None
        print(f"  {rel}: {LAYER_NAMES.get(top, 'none')}")
    return 1 if strict and total else 0


def reach(graph, rel):
    """The includes of a file and of the test support code it includes (not of engine headers:
    a header's own includes are its layer's business)."""
    seen = set()
    out = []
    todo = [rel]
    while todo:
        node = todo.pop()
        for line, target in graph[node]:
            if target in seen:
                continue
            seen.add(target)
            out.append((line, target))
            if is_test_or_tool(target):
                todo.append(target)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", default=os.path.join(here, "..", "engine"))
    parser.add_argument("--circles", action="store_true")
    parser.add_argument("--modules", action="store_true")
    parser.add_argument("--layers", action="store_true")
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--map", action="store_true")
    args = parser.parse_args()
    engine = os.path.normpath(args.engine)
    graph = include_graph(engine, engine_files(engine))
    status = 0
    if args.map:
        for rel in sorted(graph):
            if not is_test_or_tool(rel):
                print(f"{rel} {LAYER_NAMES.get(layer_of(rel), 'none')}")
    if args.circles or not (args.layers or args.modules or args.map):
        status = check_circles(graph)
    if args.modules:
        status = max(status, report_modules(graph, args.strict))
    if args.layers:
        status = max(status, report_layers(engine, graph, args.names, args.strict))
    return status


if __name__ == "__main__":
    sys.exit(main())
