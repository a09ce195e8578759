#!/usr/bin/env python3
"""Scores one comparison against the COFF function symbols of the unstripped modules.

  truth.py MODULE1 MODULE2 PAIRS_FILE

PAIRS_FILE is truth_bench's output. Names that occur twice in a module are dropped; several names at
one address form one set, and a pair is right when its two sets share a name. A 32-bit module's C
names carry their calling convention's decoration (_f, _f@8, @f@8), which the compiler may change
between two builds of one function (a local function made fastcall); they are compared without it.
A copy the compiler made of a function with constants propagated, arguments rewritten or its body
split off (f.constprop.0, f.isra.0, f.part.0) also answers to the function's name f when nothing
else in its module does: one build may clone where the other did not. Recall counts only the names
as they are. Prints one line:
pairs, named pairs, precision, common names, recall, not found in module 1 and 2, wall, cpu, RSS.
"""
import collections
import re
import subprocess
import sys

SYMBOL = re.compile(r"\(sec\s+(\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)\(scl\s+\d+\) \(nx \d+\) 0x([0-9a-f]+) (\S+)")


def image_base(path):
    out = subprocess.run(["objdump", "-p", path], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", out, re.M).group(1), 16)


def section_rvas(path, base):
    """Section number (from 1, as COFF symbols give it) -> the section's RVA."""
    out = subprocess.run(["objdump", "-h", path], capture_output=True, text=True, check=True).stdout
    rvas = {}
    for m in re.finditer(r"^\s*(\d+) \S+\s+[0-9a-f]+\s+([0-9a-f]+)\s", out, re.M):
        rvas[int(m.group(1)) + 1] = int(m.group(2), 16) - base
    return rvas


DECORATED = re.compile(r"^[_@]([^@]+)(@\d+)?$")
CLONE = re.compile(r"(\.(constprop|isra|part)\.\d+)+$")


def undecorated(name, wide):
    """The name without a 32-bit calling convention's decoration, which a clone's suffix follows
    (@f@4.part.0)."""
    if wide:
        return name
    clone = CLONE.search(name)
    core, suffix = (name[:clone.start()], clone.group(0)) if clone else (name, "")
    m = DECORATED.match(core)
    return (m.group(1) if m else core) + suffix


def function_names(path):
    """RVA -> set of function names, names that occur twice dropped; and the set of names that
    are only a clone's base name."""
    wide = "x86-64" in subprocess.run(["objdump", "-f", path], capture_output=True, text=True, check=True).stdout
    sections = section_rvas(path, image_base(path))
    out = subprocess.run(["objdump", "-t", path], capture_output=True, text=True, check=True).stdout
    seen = collections.Counter()
    at = []
    for m in SYMBOL.finditer(out):
        if int(m.group(2), 16) != 0x20:
            continue
        section = int(m.group(1))
        if section not in sections:
            continue
        rva = sections[section] + int(m.group(3), 16)
        name = undecorated(m.group(4), wide)
        seen[name] += 1
        at.append((rva, name))
    names = collections.defaultdict(set)
    for rva, name in at:
        if seen[name] == 1:
            names[rva].add(name)
    base_names = collections.Counter(CLONE.sub("", name) for _, name in at)
    aliases = set()
    for rva, name in at:
        base = CLONE.sub("", name)
        if base != name and seen[name] == 1 and base not in seen and base_names[base] == 1:
            names[rva].add(base)
            aliases.add(base)
    return names, aliases


def main():
    path1, path2, pairs_file = sys.argv[1:4]
    names1, aliases1 = function_names(path1)
    names2, aliases2 = function_names(path2)
    found = [set(), set()]
    pairs = []
    timing = None
    with open(pairs_file) as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("F1", "F2"):
                found[int(parts[0][1]) - 1].add(int(parts[1]))
            elif parts[0] == "P":
                pairs.append((int(parts[1]), int(parts[2])))
            elif parts[0] == "T":
                timing = (float(parts[1]), float(parts[2]), int(parts[3]))
    where1 = {n: rva for rva, s in names1.items() for n in s if n not in aliases1}
    where2 = {n: rva for rva, s in names2.items() for n in s if n not in aliases2}
    common = set(where1) & set(where2)
    named = right = 0
    paired_names = set()
    for r1, r2 in pairs:
        s1, s2 = names1.get(r1), names2.get(r2)
        if s1 and s2:
            named += 1
            shared = s1 & s2
            if shared:
                right += 1
                paired_names |= shared & common
    missing1 = sum(1 for n in common if where1[n] not in found[0])
    missing2 = sum(1 for n in common if where2[n] not in found[1])
    precision = 100.0 * right / named if named else 0.0
    recall = 100.0 * len(paired_names) / len(common) if common else 0.0
    wall, cpu, rss = timing
    print(f"{len(pairs)} {named} {precision:.1f} {len(common)} {recall:.1f} {missing1} {missing2} "
          f"{wall:.3f} {cpu:.3f} {rss / 1024:.0f}")


if __name__ == "__main__":
    main()
