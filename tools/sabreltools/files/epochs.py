"""Saved epochs on disk: the newest plain, the older ones compressed.

A replicate's newest complete epoch stays a plain state file
(epoch-NNNN.state), since the next run of sabrel continues it; when a newer
epoch completes, the older one is packed into epoch-NNNN.state.zst (zstd, the
whole state file; a saved world shrinks about fifty times) or, when the
experiment keeps only every K-th epoch, removed. Every reader goes through
`read_epoch`, which gives the plain bytes either way.
"""
from __future__ import annotations

import os
from pathlib import Path

import zstandard

from .folder import Layout, epoch_of_name, sync_folder, write_file_atomically

PACKED_SUFFIX = ".zst"
LEVEL = 3  # fast (about 0.3 ms for a saved world) and within a few percent of the best


class EpochError(ValueError):
    """An epoch file that cannot be read; the message names the file and why.
    `damaged` tells a file that is there but spoilt from one that cannot be opened."""

    def __init__(self, path: Path, why: str, damaged: bool) -> None:
        super().__init__(f"{path}: {why}")
        self.path, self.why, self.damaged = path, why, damaged


def unreadable(error: OSError) -> str:
    """A clear phrase for the usual reasons a file cannot be opened."""
    if isinstance(error, FileNotFoundError):
        return "no such file"
    if isinstance(error, IsADirectoryError):
        return "is a folder, not a file"
    if isinstance(error, PermissionError):
        return "cannot be read (permission denied)"
    return f"cannot be read ({error.strerror or error})"


def epoch_path(layout: Layout, replicate: int, epoch: int) -> Path | None:
    """The file holding this epoch, plain or packed; None when neither is
    there (a link to nothing counts as there: it is named, not skipped)."""
    plain = layout.state(replicate, epoch)
    if os.path.lexists(plain):
        return plain
    packed = packed_path(plain)
    return packed if os.path.lexists(packed) else None


def epoch_files(layout: Layout, replicate: int) -> dict[int, Path]:
    """Every epoch file of a replicate by epoch, in order; the plain file when
    both forms of one epoch are there (the packed one was not yet the only one)."""
    try:
        names = os.listdir(layout.world(replicate))
    except (FileNotFoundError, NotADirectoryError):
        return {}
    found: dict[int, Path] = {}
    for name in sorted(names, key=lambda n: n.endswith(PACKED_SUFFIX)):
        epoch = epoch_of_name(name)
        if epoch is not None:
            found.setdefault(epoch, layout.world(replicate) / name)
    return dict(sorted(found.items()))


def packed_path(plain: Path) -> Path:
    return plain.with_name(plain.name + PACKED_SUFFIX)


def is_packed(path: Path) -> bool:
    return path.name.endswith(PACKED_SUFFIX)


def read_epoch(path: Path) -> bytes:
    """The plain bytes of a saved epoch, packed or not."""
    try:
        data = path.read_bytes()
    except OSError as error:
        why = unreadable(error)
        if isinstance(error, FileNotFoundError) and path.is_symlink():
            why = f"is a link to {os.readlink(path)}, which does not exist"
        raise EpochError(path, why, damaged=False) from None
    if not is_packed(path):
        return data
    try:
        return zstandard.ZstdDecompressor().decompress(data)
    except zstandard.ZstdError as error:
        raise EpochError(path, f"not a whole zstd file ({error})", damaged=True) from None


def pack_bytes(data: bytes) -> bytes:
    return zstandard.ZstdCompressor(level=LEVEL, write_checksum=True).compress(data)


def pack(plain: Path) -> Path:
    """Replaces a plain epoch file by its packed form, never leaving neither:
    the packed file gets its name (after a flush to disk) before the plain one goes."""
    packed = packed_path(plain)
    data = pack_bytes(plain.read_bytes())
    write_file_atomically(packed, data)
    plain.unlink()
    sync_folder(plain.parent)
    return packed


def keeps(epoch: int, keep: int) -> bool:
    """Whether an epoch that is no longer the newest stays on disk: every
    keep-th epoch (epoch 0, the genesis world, always)."""
    return epoch % keep == 0


def retire(layout: Layout, replicate: int, epoch: int, keep: int) -> None:
    """Epoch `epoch` has just stopped being the newest: pack it or drop it."""
    plain = layout.state(replicate, epoch)
    if not plain.exists():
        return
    if keeps(epoch, keep):
        pack(plain)
    else:
        plain.unlink()
        sync_folder(plain.parent)


def tidy(layout: Layout, replicate: int, last: int, keep: int) -> None:
    """After a kill: every epoch older than the newest that is only plain is
    packed or dropped as if the driver had not been stopped. An epoch in both
    forms is left to the resume's check, which keeps the sound one."""
    folder = layout.world(replicate)
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return
    for name in names:
        if not name.endswith(".state") or not name.startswith("epoch-"):
            continue
        plain = folder / name
        try:
            epoch = int(name[len("epoch-"):-len(".state")])
        except ValueError:
            continue
        if epoch >= last:
            continue
        if not os.path.lexists(packed_path(plain)) and not plain.is_symlink() \
                and plain.is_file():
            retire(layout, replicate, epoch, keep)
