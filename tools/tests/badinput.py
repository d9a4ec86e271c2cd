"""The shared harness of the bad-input tables: a program given something it
cannot use must end at once with a clear message naming the problem and a
non-zero status, print no traceback, and leave the folders it was pointed at
as they were.

A table is a list of `Bad` cases; each test runs `refused(case, ...)`:

    CASES = [
        Bad("epochs zero", ["{evolve}", "{dir}/exp", "--epochs", "0"], 2, ["--epochs", "from 1"]),
        ...
    ]

    @pytest.mark.parametrize("case", CASES, ids=lambda c: c.name)
    def test_bad_input(case, tmp_path, bin_dir):
        refused(case, {"evolve": EVOLVE, "dir": tmp_path}, watched=[tmp_path])

Words in the command are filled from `values` with str.format (so "{dir}" is
the test's folder); words of the message are looked for in standard error and
standard output together, with runs of white space taken as one space.
"""
from __future__ import annotations

import hashlib
import os
import re
import stat
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

TIMEOUT = 60.0  # seconds: a refusal is immediate; a case that takes longer has hung


@dataclass(frozen=True)
class Bad:
    """One bad input: the command (words may hold {names} filled in by the
    test), the exit status expected and words its message must hold."""

    name: str
    argv: list[str]
    status: int
    words: list[str]
    stdin: bytes = b""
    env: dict[str, str] = field(default_factory=dict)
    timeout: float = TIMEOUT

    def __str__(self) -> str:
        return self.name


def folder_digest(root: Path) -> dict[str, str]:
    """What each entry under `root` is: a file's MD5 and mode, a link's
    target, a folder's mode. Any change of name, bytes, mode or kind shows."""
    found: dict[str, str] = {}
    if not root.exists() and not root.is_symlink():
        return found
    for folder, dirs, files in os.walk(root, followlinks=False):
        base = Path(folder)
        for name in sorted(dirs + files):
            path = base / name
            rel = str(path.relative_to(root))
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[rel] = "link " + os.readlink(path)
            elif stat.S_ISDIR(info.st_mode):
                found[rel] = f"folder {oct(info.st_mode)}"
            else:
                try:
                    digest = hashlib.md5(path.read_bytes()).hexdigest()
                except OSError as error:
                    digest = f"unreadable ({error.strerror})"
                found[rel] = f"file {oct(info.st_mode)} {digest}"
    return found


def said(result: subprocess.CompletedProcess) -> str:
    return re.sub(r"\s+", " ", (result.stderr or "") + " " + (result.stdout or ""))


def run_case(case: Bad, values: dict[str, object], cwd: Path | None = None
             ) -> subprocess.CompletedProcess:
    argv = [word.format(**{k: str(v) for k, v in values.items()}) for word in case.argv]
    env = {**os.environ, **case.env}
    try:
        return subprocess.run(argv, input=case.stdin, capture_output=True, timeout=case.timeout,
                              cwd=cwd, env=env)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{case.name}: still running after {case.timeout} s: "
                             f"{' '.join(argv)}") from None


def refused(case: Bad, values: dict[str, object], watched: list[Path] = (),
            cwd: Path | None = None) -> subprocess.CompletedProcess:
    """Runs the case and checks all that a refusal must be: the status, the
    words, no traceback, and every watched folder unchanged."""
    before = {str(w): folder_digest(w) for w in watched}
    result = run_case(case, values, cwd)
    result = subprocess.CompletedProcess(result.args, result.returncode,
                                         result.stdout.decode("utf-8", "replace"),
                                         result.stderr.decode("utf-8", "replace"))
    text = said(result)
    where = f"{case.name}: {' '.join(map(str, result.args))}\n{text}"
    assert result.returncode == case.status, where
    assert result.returncode != 0, where
    assert "Traceback" not in text and "internal error" not in text, where
    assert result.stderr.strip(), f"{where}\n(nothing on standard error)"
    for word in case.words:
        assert re.sub(r"\s+", " ", word.format(**{k: str(v) for k, v in values.items()})) \
            in text, f"{where}\n(missing: {word!r})"
    after = {str(w): folder_digest(w) for w in watched}
    assert after == before, f"{where}\n(the folder changed)"
    return result


GOOD_WARRIOR = (b";redcode\n;name good\n;assert 1\nstart MOV.I $0, $1\n       JMP.B $-1, #0\n"
                b"end start\n")


def bad_files(folder: Path) -> dict[str, Path]:
    """Files the tables hand to the programs: a good warrior, warriors with a
    byte sabrel cannot read (a NUL, 0xFF in code, a control byte), an empty
    file, a file that is no saved world, and a folder that is not empty."""
    made = {"good": GOOD_WARRIOR,
            "nul": GOOD_WARRIOR.replace(b"JMP.B", b"JMP.B\x00"),
            "ff": GOOD_WARRIOR.replace(b"$1", b"$1\xff"),
            "ctrl": GOOD_WARRIOR.replace(b"start MOV", b"start\x1bMOV"),
            "empty": b"",
            "notworld": b"hello\n"}
    paths = {}
    for name, data in made.items():
        path = folder / (f"{name}.red" if name not in ("empty", "notworld") else name)
        path.write_bytes(data)
        paths[name] = path
    busy = folder / "busy"
    busy.mkdir()
    (busy / "mine.txt").write_text("mine")
    paths["busy"] = busy
    return paths
