#!/usr/bin/env python3
"""The include graph of the tree, read from every quoted #include, and the order it must keep.

The product stands in four rooms: engine at the bottom, frontend (the portable units both front ends
use) on it, and app and cli side by side on frontend. An include may run down that order or stay in
its room, never up and never between app and cli. Tests and benchmarks may include any room, and no
room includes them. Across the whole tree no folder includes, through its files, a folder that
includes it back, and no file includes itself through others.

Prints the includes between rooms and between folders, then every violation, and exits 1 when there
is one. An include is resolved as the compiler does: beside the including file first, then in the
include folders the build gives, where two candidates make it ambiguous (and a violation).

    scripts/include_graph.py [--dot]     (--dot: the folder graph in Graphviz form instead)
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCANNED = ["engine", "frontend", "app", "cli", "tests", "bench"]
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".rc"}
# The include folders the CMake targets give, searched after the including file's own folder.
INCLUDE_FOLDERS = ["engine", "frontend", "app", "app/resources", "cli", "tests", "tests/support",
                   "tests/support/win32"]
# Which room may include which: the order the layout keeps.
ALLOWED = {
    "engine": {"engine"},
    "frontend": {"frontend", "engine"},
    "app": {"app", "frontend", "engine"},
    "cli": {"cli", "frontend", "engine"},
}
SKIPPED_FOLDERS = {"tests/fuzz/corpus"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def scanned_files():
    for top in SCANNED:
        for path in sorted((ROOT / top).rglob("*")):
            relative = path.relative_to(ROOT).as_posix()
            if path.is_file() and path.suffix in SUFFIXES and not any(
                    relative.startswith(skipped + "/") for skipped in SKIPPED_FOLDERS):
                yield relative


def room_of(relative):
    top = relative.split("/", 1)[0]
    return top if top in ALLOWED else "tests and benchmarks"


def folder_of(relative):
    return relative.rsplit("/", 1)[0] if "/" in relative else "."


def resolve(relative, name):
    """The files `name` may mean when `relative` includes it: its own folder's first, else every
    include folder's that exists."""
    beside = ROOT / folder_of(relative) / name
    if beside.is_file():
        return [beside.resolve().relative_to(ROOT).as_posix()]
    found = []
    for folder in INCLUDE_FOLDERS:
        candidate = ROOT / folder / name
        if candidate.is_file():
            found.append(candidate.resolve().relative_to(ROOT).as_posix())
    return sorted(set(found))


def cycles(edges):
    """The strongly connected components of more than one node (or a node on a loop to itself)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]
    nodes = sorted(set(edges) | {target for targets in edges.values() for target in targets})

    def visit(start):
        # Tarjan's algorithm without recursion: the graph of a large tree is deep.
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter[0]
                    counter[0] += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, ())))))
                    advanced = True
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in edges.get(node, ()):
                    found.append(sorted(component))

    for node in nodes:
        if node not in index:
            visit(node)
    return sorted(found)


def main():
    dot = "--dot" in sys.argv[1:]
    violations = []
    file_edges = defaultdict(set)
    folder_edges = defaultdict(lambda: defaultdict(int))
    room_edges = defaultdict(lambda: defaultdict(int))
    files = list(scanned_files())
    for relative in files:
        text = (ROOT / relative).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            where = f"{relative}:{number}"
            targets = resolve(relative, match.group(1))
            if not targets:
                continue  # generated at build time, or another project's
            if len(targets) > 1:
                violations.append(f'{where}: "{match.group(1)}" is ambiguous: {", ".join(targets)}')
                continue
            target = targets[0]
            file_edges[relative].add(target)
            if folder_of(relative) != folder_of(target):
                folder_edges[folder_of(relative)][folder_of(target)] += 1
            source_room, target_room = room_of(relative), room_of(target)
            if source_room != target_room:
                room_edges[source_room][target_room] += 1
            if target_room == "tests and benchmarks" and source_room != target_room:
                violations.append(f"{where}: {source_room} includes {target} of the tests")
            elif source_room in ALLOWED and target_room not in ALLOWED[source_room]:
                violations.append(f"{where}: {source_room} includes {target} of {target_room}")

    for component in cycles({folder: set(targets) for folder, targets in folder_edges.items()}):
        violations.append("folders include each other: " + " <-> ".join(component))
    for component in cycles(file_edges):
        violations.append("files include each other: " + " <-> ".join(component))

    if dot:
        print("digraph includes {")
        for folder, targets in sorted(folder_edges.items()):
            for target, count in sorted(targets.items()):
                print(f'  "{folder}" -> "{target}" [label={count}];')
        print("}")
        return 1 if violations else 0

    print(f"{len(files)} files, {sum(len(t) for t in file_edges.values())} includes between them")
    print("rooms: engine <- frontend <- {app, cli}")
    for room in ["engine", "frontend", "app", "cli", "tests and benchmarks"]:
        targets = room_edges.get(room, {})
        line = ", ".join(f"{target} ({count})" for target, count in sorted(targets.items()))
        print(f"  {room} -> {line or 'nothing outside itself'}")
    print("folders:")
    for folder, targets in sorted(folder_edges.items()):
        if room_of(folder + "/x") == "tests and benchmarks":
            continue
        print(f"  {folder} -> " + ", ".join(f"{target} ({count})" for target, count in sorted(targets.items())))
    if violations:
        print(f"{len(violations)} violations:")
        for violation in violations:
            print("  " + violation)
        return 1
    print("no include against the order, none between app and cli, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
