#!/usr/bin/env python3
"""Builds engine/decoder_tables.inc from engine/tables/x86_opcodes.txt.

Run from the repository root: python3 scripts/gen_decoder_tables.py
The output is committed; rerun this after editing the opcode list. With --check, writes nothing
and fails when the committed output differs from what the opcode list gives.
"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "engine" / "tables" / "x86_opcodes.txt"
OUTPUT = ROOT / "engine" / "decoder_tables.inc"

# Operand kinds, in the order of the OperandKind enumeration. Each: (name, uses ModRM, constraint)
# where constraint is "mem" (ModRM must name memory), "reg" (must name a register) or "".
# Widths of general registers and their memory forms: b, w, d fixed; v the operand size (16, 32 or,
# in 64-bit mode, 64); z 16 with a 16-bit operand size, else 32; y 64 in 64-bit mode under REX.W or
# VEX.W, else 32; n the mode's own width (32, or 64 in 64-bit mode); a the address size. Evw and Ezw
# name a register of width v or z but a word in memory. rAX is the accumulator of the operand size,
# eAX that of in and out (at most 32 bits). Mib is MPX's SIB-addressed memory, which has no
# RIP-relative form; Msib AMX's, which needs a SIB byte. Tg, Tu and Th are tile registers in
# ModRM.reg, ModRM.rm and VEX.vvvv.
OPERAND_KINDS = [
    ("None", False, ""),
    ("Eb", True, ""), ("Ew", True, ""), ("Ed", True, ""), ("Ev", True, ""),
    ("Edw", True, ""), ("Edb", True, ""),
    ("Gb", True, ""), ("Gw", True, ""), ("Gd", True, ""), ("Gv", True, ""), ("Ga", True, ""), ("Evw", True, ""),
    ("Rd", True, "reg"), ("Cd", True, ""), ("Dd", True, ""), ("Sw", True, ""), ("Swd", True, ""),
    ("Ez", True, ""), ("Ey", True, ""), ("Gy", True, ""), ("My", True, "mem"), ("Ry", True, "reg"),
    ("En", True, ""), ("Gn", True, ""), ("Rn", True, "reg"), ("Ra", True, "reg"), ("Ezw", True, ""),
    ("M0", True, "mem"), ("Mb", True, "mem"), ("Mw", True, "mem"), ("Md", True, "mem"),
    ("Mq", True, "mem"), ("Mt", True, "mem"), ("Mdq", True, "mem"), ("Mv", True, "mem"),
    ("Mp", True, "mem"), ("Ms", True, "mem"), ("Mx", True, "mem"), ("Mib", True, "mem"), ("MvdL", True, "mem"), ("MvqX", True, "mem"), ("MvqL", True, "mem"),
    ("Ib", False, ""), ("Id", False, ""), ("sIb", False, ""), ("Iw", False, ""), ("Iz", False, ""), ("Iv", False, ""),
    ("I1", False, ""), ("Jb", False, ""), ("Jz", False, ""), ("Ap", False, ""),
    ("Ob", False, ""), ("Ov", False, ""),
    ("AL", False, ""), ("CL", False, ""), ("DX", False, ""), ("AX", False, ""), ("rAX", False, ""),
    ("eAX", False, ""),
    ("Zb", False, ""), ("Zv", False, ""),
    ("ES", False, ""), ("CS", False, ""), ("SS", False, ""), ("DS", False, ""), ("FS", False, ""),
    ("GS", False, ""),
    ("ST0", False, ""), ("STi", True, "reg"),
    ("Pq", True, ""), ("Qq", True, ""), ("Qd", True, ""), ("Nq", True, "reg"),
    ("Vdq", True, ""), ("Vx", True, ""),
    ("Wdq", True, ""), ("Wx", True, ""), ("Wq", True, ""), ("Wd", True, ""), ("Ww", True, ""),
    ("Wb", True, ""), ("Wh", True, ""),
    ("Udq", True, "reg"), ("Ux", True, "reg"),
    ("Hdq", False, ""), ("Hx", False, ""), ("By", False, ""), ("Lx", False, ""), ("Ldq", False, ""), ("X0", False, ""),
    ("Kg", True, ""), ("Kh", False, ""), ("Ku", True, "reg"),
    ("Keb", True, ""), ("Kew", True, ""), ("Ked", True, ""), ("Keq", True, ""),
    ("Bg", True, ""), ("Beq", True, ""),
    ("Tg", True, ""), ("Tu", True, "reg"), ("Th", False, ""), ("Msib", True, "mem"),
]
OPERAND_INDEX = {name: i for i, (name, _, _) in enumerate(OPERAND_KINDS)}
VVVV_OPERANDS = {"Hdq", "Hx", "By", "Kh", "Th"}

MAPS = ["1", "0F", "0F38", "0F3A", "V1", "V2", "V3", "3D", "X8", "X9", "XA"]

# Node kinds and the number of children of each split.
KIND_INVALID, KIND_INST = 0, 1
SPLITS = [  # (selector key, node kind, child count, value -> child index), outermost first
    # The mode splits first, so that 32-bit mode walks the splits it always walked, reading no byte
    # that only a 64-bit form needs.
    ("mode", 10, 2, {"m32": 0, "m64": 1}),
    ("pfx", 2, 4, {"none": 0, "66": 1, "F3": 2, "F2": 3}),
    ("mod", 3, 2, {"mem": 0, "reg": 1}),
    ("reg", 4, 8, {f"/{i}": i for i in range(8)}),
    ("rm", 5, 8, {f"rm{i}": i for i in range(8)}),
    ("w", 6, 2, {"W0": 0, "W1": 1}),
    ("l", 7, 2, {"L0": 0, "L1": 1}),
    ("osize", 8, 3, {"o32": 0, "o16": 1, "o64": 2}),
    ("asize", 9, 3, {"a32": 0, "a16": 1, "a64": 2}),
]
# A child that no line names takes the lines of another: REX.W forms are the 32-bit operand-size
# forms unless a line says otherwise, 64-bit addressing the 32-bit one.
FALLBACK = {("osize", 2): 0, ("asize", 2): 0}
# Node kinds in the order of the NodeKind enumeration: the two leaves, then the splits by kind number,
# each with what its children stand for.
NODE_KINDS = [
    ("Invalid", ""), ("Instruction", ""),
    ("Prefix", "children: none, 66, F3, F2 (VEX.pp)"),
    ("Mod", "children: memory, register"),
    ("Reg", "children: ModRM.reg 0..7"),
    ("Rm", "children: ModRM.rm 0..7"),
    ("VexW", "children: W0, W1"),
    ("VexL", "children: L0, L1"),
    ("OperandSize", "children: 32-bit, 16-bit (66), 64-bit (REX.W)"),
    ("AddressSize", "children: 32-bit, 16-bit, 64-bit"),
    ("Mode", "children: 32-bit mode, 64-bit mode"),
]
assert sorted(kind for _, kind, _, _ in SPLITS) == list(range(2, len(NODE_KINDS)))
SELECTOR_OF = {}
for key, _, _, values in SPLITS:
    for value, index in values.items():
        SELECTOR_OF[value] = (key, index)

FLAG_MODRM, FLAG_LOCK, FLAG_MOD3, FLAG_STR, FLAG_VVVV = 0x01, 0x02, 0x04, 0x08, 0x80
# An instruction node's arg holds its mnemonic index in the low bits and, above them, how 64-bit mode
# sizes the form: d64 (operand size 64-bit by default, 16-bit with 66), f64 (operand size always
# 64-bit) and addr64 (64-bit addressing whatever 67 says).
MNEMONIC_BITS = 11
ARG_D64, ARG_F64, ARG_ADDR64 = 1 << MNEMONIC_BITS, 1 << (MNEMONIC_BITS + 1), 1 << (MNEMONIC_BITS + 2)
# High bits of an instruction node's kind byte: summaries of its operands, so the decoder skips the
# per-operand loops for the many forms that need none of them.
KIND_NEEDS_MEMORY, KIND_NEEDS_REGISTER, KIND_CHECK_REGISTERS, KIND_IMMEDIATE = 0x10, 0x20, 0x40, 0x80
CHECKED_REGISTER_OPERANDS = {"Sw", "Swd", "Cd", "Dd", "Kg", "Kh", "Bg", "Beq", "Mib", "MvdL", "MvqX", "MvqL",
                             "Tg", "Tu", "Th", "Msib"}
IMMEDIATE_OPERANDS = {"Id", "Ib", "sIb", "Iw", "Iz", "Iv", "Jb", "Jz", "Ap", "Ob", "Ov", "Lx", "Ldq"}
BRANCH_SHIFT = 4  # three bits: 0 none, 1 conditional, 2 jmp, 3 call, 4 return


def branch_class(mnemonic):
    if mnemonic == "call":
        return 3
    if mnemonic in ("ret", "retf", "iret", "iretd", "iretq"):
        return 4
    if mnemonic == "jmp":
        return 2
    # xbegin continues at its target when the transaction aborts, like a conditional jump.
    if mnemonic.startswith("j") or mnemonic.startswith("loop") or mnemonic == "xbegin":
        return 1
    return 0


class Definition:
    def __init__(self, line_no, selectors, mnemonic, operands, flags):
        self.line_no = line_no
        self.selectors = selectors  # key -> child index
        self.mnemonic = mnemonic
        self.operands = operands
        self.flags = flags


def fail(line_no, message):
    sys.exit(f"{SOURCE.name}:{line_no}: {message}")


def expand(line_no, words):
    """Turns one source line into (map, opcode, selector words, mnemonic, operands, flags) tuples."""
    head = words[0]
    if head == "MX":
        _, map_name, opcode, mnemonic = words
        return [(map_name, opcode, ["none"], mnemonic, "Pq,Qq", []),
                (map_name, opcode, ["66"], mnemonic, "Vdq,Wdq", [])]
    if head == "VP":
        _, map_name, opcode, mnemonic = words
        return [(map_name, opcode, ["66"], mnemonic, "Vx,Hx,Wx", [])]
    if head == "VA":
        _, map_name, opcode, stem = words
        return [(map_name, opcode, ["none"], stem + "ps", "Vx,Hx,Wx", []),
                (map_name, opcode, ["66"], stem + "pd", "Vx,Hx,Wx", []),
                (map_name, opcode, ["F3"], stem + "ss", "Vdq,Hdq,Wd", []),
                (map_name, opcode, ["F2"], stem + "sd", "Vdq,Hdq,Wq", [])]
    if head == "FMA":
        _, opcode, stem, form = words
        if form == "p":
            return [("V2", opcode, ["66", "W0"], stem + "ps", "Vx,Hx,Wx", []),
                    ("V2", opcode, ["66", "W1"], stem + "pd", "Vx,Hx,Wx", [])]
        return [("V2", opcode, ["66", "W0"], stem + "ss", "Vdq,Hdq,Wd", []),
                ("V2", opcode, ["66", "W1"], stem + "sd", "Vdq,Hdq,Wq", [])]
    if head in ("KL", "KU"):
        _, map_name, opcode, stem = words
        length, ops = ("L1", "Kg,Kh,Ku") if head == "KL" else ("L0", "Kg,Ku")
        return [(map_name, opcode, ["none", length, "W0", "reg"], stem + "w", ops, []),
                (map_name, opcode, ["66", length, "W0", "reg"], stem + "b", ops, []),
                (map_name, opcode, ["none", length, "W1", "reg"], stem + "q", ops, []),
                (map_name, opcode, ["66", length, "W1", "reg"], stem + "d", ops, [])]
    if head == "FMA4":
        _, opcode, mnemonic, form = words
        v, h, w, l = ("Vx", "Hx", "Wx", "Lx") if form == "x" else ("Vdq", "Hdq", "W" + form, "Ldq")
        return [("V3", opcode, ["66", "W0"], mnemonic, f"{v},{h},{w},{l}", []),
                ("V3", opcode, ["66", "W1"], mnemonic, f"{v},{h},{l},{w}", [])]
    if head == "XOP4":
        # Four-operand XOP forms: W0 takes the third source from imm8[7:4], W1 the second.
        _, opcode, mnemonic, form = words
        v, h, w, l = ("Vx", "Hx", "Wx", "Lx") if form == "x" else ("Vdq", "Hdq", "Wdq", "Ldq")
        length = [] if form == "x" else ["L0"]
        return [("X8", opcode, ["none", "W0"] + length, mnemonic, f"{v},{h},{w},{l}", []),
                ("X8", opcode, ["none", "W1"] + length, mnemonic, f"{v},{h},{l},{w}", [])]
    if head == "XSH":
        # XOP shifts and rotates by a vector: W0 takes the count from ModRM.rm, W1 from vvvv.
        _, opcode, mnemonic = words
        return [("X9", opcode, ["none", "W0", "L0"], mnemonic, "Vdq,Wdq,Hdq", []),
                ("X9", opcode, ["none", "W1", "L0"], mnemonic, "Vdq,Hdq,Wdq", [])]
    if head == "3D":
        return [("3D", words[1], [], words[2], "Pq,Qq", [])]
    map_name, opcode = words[0], words[1]
    rest = words[2:]
    selectors = []
    while rest and rest[0] in SELECTOR_OF:
        selectors.append(rest.pop(0))
    if not rest:
        fail(line_no, "no mnemonic")
    mnemonic = rest.pop(0)
    operands = ""
    if rest and not rest[0].startswith("!"):
        operands = rest.pop(0)
    flags = []
    for word in rest:
        if not word.startswith("!"):
            fail(line_no, f"unexpected word {word!r}")
        flags.append(word[1:])
    return [(map_name, opcode, selectors, mnemonic, operands, flags)]


def parse():
    table = {m: {} for m in MAPS}  # map -> opcode -> [Definition]
    for line_no, raw in enumerate(SOURCE.read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        for map_name, opcode, selector_words, mnemonic, operands, flags in expand(line_no, line.split()):
            if map_name not in table:
                fail(line_no, f"unknown map {map_name}")
            count = 1
            if opcode.endswith("+"):
                opcode, count = opcode[:-1], 8
            base = int(opcode, 16)
            selectors = {}
            for word in selector_words:
                key, index = SELECTOR_OF[word]
                if key in selectors:
                    fail(line_no, f"two {key} selectors")
                selectors[key] = index
            ops = operands.split(",") if operands else []
            for op in ops:
                if op not in OPERAND_INDEX:
                    fail(line_no, f"unknown operand kind {op}")
            if len(ops) > 4:
                fail(line_no, "more than four operands")
            for flag in flags:
                if flag not in ("lock", "mod3", "str", "d64", "f64", "addr64"):
                    fail(line_no, f"unknown flag {flag}")
            for value in range(base, base + count):
                table[map_name].setdefault(value, []).append(
                    Definition(line_no, selectors, mnemonic, ops, flags))
    return table


class Builder:
    def __init__(self):
        self.nodes = [None] * (len(MAPS) * 256)
        self.mnemonics = ["(bad)"]
        self.mnemonic_index = {"(bad)": 0}

    def mnemonic(self, name):
        if name not in self.mnemonic_index:
            self.mnemonic_index[name] = len(self.mnemonics)
            self.mnemonics.append(name)
        return self.mnemonic_index[name]

    def leaf(self, definitions, needs_modrm):
        if not definitions:
            return (0, KIND_INVALID, 0, [0, 0, 0, 0])
        best = max(len(d.selectors) for d in definitions)
        chosen = [d for d in definitions if len(d.selectors) == best]
        if len(chosen) > 1:
            lines = ", ".join(str(d.line_no) for d in chosen)
            sys.exit(f"{SOURCE.name}: ambiguous lines {lines}")
        d = chosen[0]
        if d.mnemonic == "INVALID":
            return (0, KIND_INVALID, 0, [0, 0, 0, 0])
        flags = 0
        if needs_modrm or any(OPERAND_KINDS[OPERAND_INDEX[o]][1] for o in d.operands):
            flags |= FLAG_MODRM
        if "lock" in d.flags:
            flags |= FLAG_LOCK
        if "mod3" in d.flags:
            flags |= FLAG_MOD3
        if "str" in d.flags:
            flags |= FLAG_STR
        if any(o in VVVV_OPERANDS for o in d.operands):
            flags |= FLAG_VVVV
        flags |= branch_class(d.mnemonic) << BRANCH_SHIFT
        kind = KIND_INST
        if any(OPERAND_KINDS[OPERAND_INDEX[o]][2] == "mem" for o in d.operands):
            kind |= KIND_NEEDS_MEMORY
        if any(OPERAND_KINDS[OPERAND_INDEX[o]][2] == "reg" for o in d.operands):
            kind |= KIND_NEEDS_REGISTER
        if any(o in CHECKED_REGISTER_OPERANDS for o in d.operands):
            kind |= KIND_CHECK_REGISTERS
        if any(o in IMMEDIATE_OPERANDS for o in d.operands):
            kind |= KIND_IMMEDIATE
        ops = [OPERAND_INDEX[o] for o in d.operands] + [0] * (4 - len(d.operands))
        arg = self.mnemonic(d.mnemonic)
        if "d64" in d.flags:
            arg |= ARG_D64
        if "f64" in d.flags:
            arg |= ARG_F64
        if "addr64" in d.flags:
            arg |= ARG_ADDR64
        return (arg, kind, flags, ops)

    def build(self, definitions, depth=0, needs_modrm=False):
        """Returns the node tuple for the definitions, appending split children as needed."""
        for key, kind, count, _ in SPLITS[depth:]:
            if any(key in d.selectors for d in definitions):
                children = []
                for index in range(count):
                    chosen = index
                    if (key, index) in FALLBACK and not any(d.selectors.get(key) == index for d in definitions):
                        chosen = FALLBACK[(key, index)]
                    subset = [d for d in definitions if d.selectors.get(key, chosen) == chosen]
                    level = [k for k, _, _, _ in SPLITS].index(key) + 1
                    children.append(self.build(subset, level, needs_modrm or key in ("mod", "reg", "rm")))
                first = len(self.nodes)
                self.nodes.extend(children)
                return (first, kind, 0, [0, 0, 0, 0])
        return self.leaf(definitions, needs_modrm)


def main():
    table = parse()
    builder = Builder()
    for map_number, map_name in enumerate(MAPS):
        for opcode in range(256):
            definitions = table[map_name].get(opcode, [])
            builder.nodes[map_number * 256 + opcode] = builder.build(definitions)
    if len(builder.nodes) > 0xFFFF:
        sys.exit("too many nodes for 16-bit links")
    if len(builder.mnemonics) > 1 << MNEMONIC_BITS:
        sys.exit(f"more than {1 << MNEMONIC_BITS} mnemonics")

    out = []
    out.append("// Generated by scripts/gen_decoder_tables.py from engine/tables/x86_opcodes.txt.")
    out.append("// Do not edit: change the opcode list and rerun the generator.")
    out.append("")
    out.append("enum NodeKind : std::uint8_t {")
    for name, comment in NODE_KINDS:
        out.append(f"    kNode{name},{'  // ' + comment if comment else ''}")
    out.append("};")
    out.append("")
    out.append("// Instruction nodes: operand summaries above the node kind, flags, and the arg layout.")
    out.append("inline constexpr std::uint8_t kKindMask = 0x0F;")
    out.append(f"inline constexpr std::uint8_t kKindNeedsMemory = 0x{KIND_NEEDS_MEMORY:02X};")
    out.append(f"inline constexpr std::uint8_t kKindNeedsRegister = 0x{KIND_NEEDS_REGISTER:02X};")
    out.append(f"inline constexpr std::uint8_t kKindCheckRegisters = 0x{KIND_CHECK_REGISTERS:02X};")
    out.append(f"inline constexpr std::uint8_t kKindImmediate = 0x{KIND_IMMEDIATE:02X};")
    out.append(f"inline constexpr std::uint8_t kFlagModrm = 0x{FLAG_MODRM:02X};")
    out.append(f"inline constexpr std::uint8_t kFlagLock = 0x{FLAG_LOCK:02X};")
    out.append(f"inline constexpr std::uint8_t kFlagMod3 = 0x{FLAG_MOD3:02X};  // ModRM names registers whatever its mod field says")
    out.append(f"inline constexpr std::uint8_t kFlagString = 0x{FLAG_STR:02X};")
    out.append(f"inline constexpr std::uint8_t kFlagVvvv = 0x{FLAG_VVVV:02X};")
    out.append(f"inline constexpr unsigned kBranchShift = {BRANCH_SHIFT};  // 0 none, 1 conditional, 2 jmp, 3 call, 4 return")
    out.append("inline constexpr std::uint8_t kBranchMask = 0x07;")
    out.append(f"inline constexpr std::uint16_t kArgMnemonic = 0x{(1 << MNEMONIC_BITS) - 1:04X};")
    out.append(f"inline constexpr std::uint16_t kArgDefault64 = 0x{ARG_D64:04X};")
    out.append(f"inline constexpr std::uint16_t kArgForced64 = 0x{ARG_F64:04X};")
    out.append(f"inline constexpr std::uint16_t kArgAddress64 = 0x{ARG_ADDR64:04X};")
    out.append("")
    out.append("enum OperandKind : std::uint8_t {")
    for name, _, _ in OPERAND_KINDS:
        out.append(f"    kOp{name},")
    out.append("};")
    out.append("")
    out.append("enum DecoderMap : std::uint16_t {")
    for i, name in enumerate(["kMapOneByte", "kMap0F", "kMap0F38", "kMap0F3A", "kMapVex0F",
                              "kMapVex0F38", "kMapVex0F3A", "kMap3DNow", "kMapXop8", "kMapXop9",
                              "kMapXopA"]):
        out.append(f"    {name} = {i * 256},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr DecoderNode kDecoderNodes[{len(builder.nodes)}] = {{")
    for arg, kind, flags, ops in builder.nodes:
        out.append(f"    {{{arg}, 0x{kind:02X}, 0x{flags:02X}, {{{ops[0]}, {ops[1]}, {ops[2]}, {ops[3]}}}}},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr const char* kMnemonics[{len(builder.mnemonics)}] = {{")
    line = "   "
    for name in builder.mnemonics:
        item = f' "{name}",'
        if len(line) + len(item) > 100:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out.append("};")
    text = "\n".join(out) + "\n"
    if "--check" in sys.argv[1:]:
        if not OUTPUT.exists() or OUTPUT.read_text() != text:
            sys.exit(f"{OUTPUT.relative_to(ROOT)} is out of date: run scripts/gen_decoder_tables.py")
        print(f"{OUTPUT.relative_to(ROOT)} is up to date")
        return
    OUTPUT.write_text(text)
    print(f"{OUTPUT.relative_to(ROOT)}: {len(builder.nodes)} nodes, {len(builder.mnemonics)} mnemonics")


if __name__ == "__main__":
    main()
