"""Where cells land on a map: places and pixels worked by hand."""
from __future__ import annotations

import pytest

from sabreltools.plot.grid import MapGeometry, MapPlace
from sabreltools.files.statefile import Climate


def geometry(x: int, y: int, z: int) -> MapGeometry:
    return MapGeometry(Climate(14, x, y, z, 1, 0))


@pytest.mark.parametrize(
    "grid, index, place",
    [
        # Default grid: 4 x 4 x 4 cores of 256 cells, 16 x 16 blocks.
        ((2, 2, 2), 0, MapPlace(0, 0, 0, 0, 0)),
        ((2, 2, 2), 0x1234, MapPlace(2, 1, 0, 3, 4)),  # core 0x12: x 1, y 0, z 2; offset 0x34
        ((2, 2, 2), 0x0150, MapPlace(1, 0, 0, 5, 0)),  # core 1: z 1; offset 80 = 5 x 16
        ((2, 2, 2), 16383, MapPlace(3, 3, 3, 15, 15)),
        # 2 x 4 x 8 cores of 256 cells: core 42 = 0b1_01_010.
        ((1, 2, 3), 0x2A5F, MapPlace(2, 1, 1, 5, 15)),
        # One layer of 8 x 8 cores: core 0x12 = 0b010_010, x 2, y 2.
        ((3, 3, 0), 0x1234, MapPlace(0, 2, 2, 3, 4)),
        # 2 x 2 x 2 cores of 2048 cells, 32 rows of 64: core 2 = 0b0_1_0; offset 904 = 14 x 64 + 8.
        ((1, 1, 1), 5000, MapPlace(0, 0, 1, 14, 8)),
        # One core of all 16384 cells, 128 x 128.
        ((0, 0, 0), 16383, MapPlace(0, 0, 0, 127, 127)),
    ],
)
def test_cell_places(grid, index, place):
    assert geometry(*grid).place(index) == place


@pytest.mark.parametrize(
    "grid, blocks, panels, shape, index, pixel",
    [
        # Four 64 x 64 panels, 2 x 2, gap 16: layer 2 is the bottom left panel.
        ((2, 2, 2), (16, 16), (2, 2), (144, 144), 0x1234, (64 + 16 + 16 + 3, 4)),
        # Eight 32 x 64 panels, 2 a row (4 x 2 would be 64 x 256), gap 8:
        # layer 2 is the first of the second row.
        ((1, 2, 3), (16, 16), (4, 2), (4 * 32 + 3 * 8, 2 * 64 + 8), 0x2A5F, (40 + 16 + 5, 16 + 15)),
        ((3, 3, 0), (16, 16), (1, 1), (128, 128), 0x1234, (2 * 16 + 3, 2 * 16 + 4)),
        # Two 64 x 128 panels, one above the other, gap 16.
        ((1, 1, 1), (32, 64), (2, 1), (2 * 64 + 16, 128), 5000, (14, 64 + 8)),
        # 2048 layers of one core of 8 cells (2 x 4): 32 panels a row, gap 1.
        ((0, 0, 11), (2, 4), (64, 32), (64 * 2 + 63, 32 * 4 + 31), 8 * 33 + 5, (3 + 1, 5 + 1)),
    ],
)
def test_pixels_and_layout(grid, blocks, panels, shape, index, pixel):
    g = geometry(*grid)
    assert (g.cell_rows, g.cell_cols) == blocks
    assert (g.panel_rows, g.panel_cols) == panels
    assert g.image_shape == shape
    rows, cols = g.pixels()
    assert (rows[index], cols[index]) == pixel
    # Every cell has a pixel of its own, inside the picture.
    assert len(set(zip(rows.tolist(), cols.tolist()))) == 16384
    assert rows.max() < shape[0] and cols.max() < shape[1]


def test_pixels_agree_with_places():
    for grid in ((2, 2, 2), (1, 2, 3), (0, 0, 5)):
        g = geometry(*grid)
        rows, cols = g.pixels()
        for index in range(0, 16384, 97):
            p = g.place(index)
            top, left = g.panel_origin(p.layer)
            assert rows[index] == top + p.core_row * g.cell_rows + p.cell_row
            assert cols[index] == left + p.core_col * g.cell_cols + p.cell_col


def test_grids_that_cannot_be_drawn_are_refused():
    with pytest.raises(ValueError):
        MapGeometry(Climate(15, 2, 2, 2, 1, 0))
    with pytest.raises(ValueError):
        MapGeometry(Climate(14, 8, 4, 4, 1, 0))
