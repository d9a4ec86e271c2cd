"""Where each cell of a world goes on a map picture.

A map has one panel per z layer. Inside a panel the cores form a grid whose
rows are x and whose columns are y (core x=0, y=0 top left). Each core is a
block of its cells in offset order, row by row: a square for an even number
of core bits (256 cells: 16 x 16), twice as wide as tall for an odd number
(512 cells: 16 rows of 32). The panels are laid out row by row in z order,
with as many panels a row as makes the whole map closest to a square (the
default four layers: 2 x 2; eight layers of 2 x 4 cores: 2 a row, 4 rows),
separated by a gap of a quarter of a panel (at least one pixel).
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..files.statefile import CELL_COUNT, Climate, cell_place


@dataclass(frozen=True)
class MapPlace:
    layer: int  # z
    core_row: int  # x
    core_col: int  # y
    cell_row: int  # offset // cell_cols
    cell_col: int  # offset % cell_cols


@dataclass(frozen=True)
class MapGeometry:
    climate: Climate

    def __post_init__(self) -> None:
        c = self.climate
        if c.W != 14 or c.core_bits < 0 or min(c.X, c.Y, c.Z) < 0:
            raise ValueError(
                f"a grid of 2^{c.X} x 2^{c.Y} x 2^{c.Z} cores in 2^{c.W} cells cannot be drawn"
            )

    @property
    def X(self) -> int:
        return self.climate.X

    @property
    def Y(self) -> int:
        return self.climate.Y

    @property
    def Z(self) -> int:
        return self.climate.Z

    @property
    def core_bits(self) -> int:
        return self.climate.core_bits

    @property
    def layers(self) -> int:
        return 1 << self.Z

    @property
    def core_rows(self) -> int:
        return 1 << self.X

    @property
    def core_cols(self) -> int:
        return 1 << self.Y

    @property
    def cell_rows(self) -> int:
        return 1 << (self.core_bits // 2)

    @property
    def cell_cols(self) -> int:
        return 1 << (self.core_bits - self.core_bits // 2)

    @property
    def panel_cols(self) -> int:
        """The power of two closest to a square map; the wider one on a tie."""
        def lopsided(k: int) -> tuple[int, int]:
            width = (k + self.Y) + (self.core_bits - self.core_bits // 2)
            height = (self.Z - k + self.X) + self.core_bits // 2
            return abs(width - height), -k

        return 1 << min(range(self.Z + 1), key=lopsided)

    @property
    def panel_rows(self) -> int:
        return self.layers // self.panel_cols

    @property
    def panel_height(self) -> int:
        return self.core_rows * self.cell_rows

    @property
    def panel_width(self) -> int:
        return self.core_cols * self.cell_cols

    @property
    def gap(self) -> int:
        """Blank pixels between panels."""
        return max(1, min(self.panel_height, self.panel_width) // 4)

    @property
    def image_shape(self) -> tuple[int, int]:
        return (
            self.panel_rows * self.panel_height + (self.panel_rows - 1) * self.gap,
            self.panel_cols * self.panel_width + (self.panel_cols - 1) * self.gap,
        )

    def place(self, index: int) -> MapPlace:
        p = cell_place(index, self.climate)
        return MapPlace(p.z, p.x, p.y, p.offset // self.cell_cols, p.offset % self.cell_cols)

    def panel_origin(self, layer: int) -> tuple[int, int]:
        """Top-left pixel (row, column) of a layer's panel."""
        r, c = divmod(layer, self.panel_cols)
        return r * (self.panel_height + self.gap), c * (self.panel_width + self.gap)

    def pixels(self) -> tuple[np.ndarray, np.ndarray]:
        """Pixel row and column of every cell index of the world, as arrays."""
        index = np.arange(CELL_COUNT)
        offset = index & ((1 << self.core_bits) - 1)
        core = index >> self.core_bits
        z = core & ((1 << self.Z) - 1)
        y = (core >> self.Z) & ((1 << self.Y) - 1)
        x = core >> (self.Z + self.Y)
        panel_r, panel_c = np.divmod(z, self.panel_cols)
        rows = panel_r * (self.panel_height + self.gap) + x * self.cell_rows + offset // self.cell_cols
        cols = panel_c * (self.panel_width + self.gap) + y * self.cell_cols + offset % self.cell_cols
        return rows, cols
