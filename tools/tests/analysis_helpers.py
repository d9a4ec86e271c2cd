"""Running sabrel-analyze from the tests, and saved worlds built cell by cell."""
from __future__ import annotations

import hashlib
import subprocess
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]
ROOT = TOOLS.parent
ANALYZE = TOOLS / "sabrel-analyze"
SETTLER = ROOT / "examples" / "settler.red"
VOYAGER = ROOT / "examples" / "voyager.red"
WARRIORS = ROOT / "tests" / "fixtures" / "regression" / "warriors"

# The names and codes of a cell's instruction word and modes, written out here on their own.
OPCODES = "MOV ADD SUB MUL DIV MOD JMZ JMN DJN CMP SLT SPL DAT JMP QOP QCN IJN SEQ SNE NOP LDP STP".split()
MODIFIERS = [base + suffix for base in "A B AB BA X F I P Q".split() for suffix in ("", "D", "E", "DE")]
MODE_CODES = {"#": 0x00, "$": 0x01, "@": 0x02, "<": 0x03, ">": 0x04, "*": 0x82, "{": 0x83, "}": 0x84}
TAG = "0123456789abcdef" * 2


def analyze(bin_dir: Path, *args: str | Path, timeout: float = 600,
            cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/bin/python3", str(ANALYZE), *map(str, args), "--bin", str(bin_dir)],
                          capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          stdin=subprocess.DEVNULL)


def genotype_digest(lines: list[str]) -> str:
    return hashlib.md5("".join(f"G {line}\n" for line in lines).encode()).hexdigest()


def sealed_world(genesis_text: str, cells: dict[int, tuple[str, str, str, int, str, int]],
                 tag: str = TAG) -> str:
    """A saved world sabrel accepts: the opening, Climate and Randomness of a
    world from sabrel-genesis, then Molecules holding these cells (index ->
    opcode, modifier, A mode, A value, B mode, B value), with their seal."""
    lines = genesis_text.split("\n")
    first = next(k for k, line in enumerate(lines) if line.startswith(";MD5") and line.endswith("R(1)")) + 1
    molecules = []
    for index in range(16384):
        if index not in cells:
            molecules.append("M")
            continue
        op, mod, am, av, bm, bv = cells[index]
        word = OPCODES.index(op) << 8 | MODIFIERS.index(mod)
        molecules.append(f"M {word:04x}{MODE_CODES[am]:02x}{MODE_CODES[bm]:02x}{tag} {av:x} {bv:x} 0 0")
    seal = hashlib.md5("".join(m + "\n" for m in molecules).encode()).hexdigest()
    return "\n".join(lines[:first] + molecules + [f";MD5 {seal} M(1)"]) + "\n"
