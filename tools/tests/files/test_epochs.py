"""Saved epochs packed and dropped as newer ones complete, and read back."""
from __future__ import annotations

import hashlib
from pathlib import Path

import pytest

from sabreltools.files.epochs import EpochError, epoch_path, read_epoch, retire, tidy
from sabreltools.files.folder import Layout, complete_epochs


def world_text(epoch: int) -> bytes:
    return (f"$\n;ZAV\n;SEED {epoch}\n" + "M\n" * 16384 + ";MD5 x M(1)\n").encode()


@pytest.fixture
def layout(tmp_path: Path) -> Layout:
    layout = Layout(tmp_path)
    layout.world(0).mkdir()
    return layout


def write(layout: Layout, epoch: int) -> None:
    layout.state(0, epoch).write_bytes(world_text(epoch))


@pytest.mark.parametrize("keep, on_disk", [
    (1, [0, 1, 2, 3, 4, 5, 6, 7]),
    (3, [0, 3, 6, 7]),
    (10, [0, 7]),
])
def test_every_keep_th_epoch_and_the_newest_stay(layout: Layout, keep: int, on_disk: list[int]):
    for epoch in range(8):
        write(layout, epoch)
        if epoch:
            retire(layout, 0, epoch - 1, keep)
    assert complete_epochs(layout, 0) == on_disk
    for epoch in on_disk:
        path = epoch_path(layout, 0, epoch)
        assert path.name.endswith(".state" if epoch == 7 else ".state.zst")
        assert hashlib.md5(read_epoch(path)).digest() == hashlib.md5(world_text(epoch)).digest()
    # Packed, a saved world takes a small part of its plain size.
    assert epoch_path(layout, 0, 0).stat().st_size * 20 < len(world_text(0))


def test_a_kill_between_packing_and_removing_is_tidied(layout: Layout):
    """An older epoch left plain alone is packed; one in both forms is left
    for the resume's check to choose the sound copy (never removed blindly)."""
    for epoch in range(3):
        write(layout, epoch)
    retire(layout, 0, 0, 1)
    layout.state(0, 0).write_bytes(world_text(0))  # the plain file the kill left behind
    tidy(layout, 0, 2, 1)  # epoch 1 left plain too: the kill came before its turn
    names = sorted(p.name for p in layout.world(0).iterdir())
    assert names == ["epoch-0000.state", "epoch-0000.state.zst", "epoch-0001.state.zst",
                     "epoch-0002.state"]


def test_a_damaged_packed_epoch_is_named(layout: Layout):
    write(layout, 0)
    write(layout, 1)
    retire(layout, 0, 0, 1)
    packed = epoch_path(layout, 0, 0)
    data = bytearray(packed.read_bytes())
    data[len(data) // 2] ^= 0xFF
    packed.write_bytes(bytes(data))
    with pytest.raises(EpochError, match=str(packed)):
        read_epoch(packed)
