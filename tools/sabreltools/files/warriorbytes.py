"""Bytes of a warrior file that sabrel cannot read as written.

sabrel reads a line only up to a NUL byte (what follows is dropped without a
word), and refuses other control bytes and bytes above 0x7F in code (a byte
above 0x7F in a comment it skips). The tools refuse such a file up front,
naming the byte and where it is, rather than run a warrior that is not what
the file shows.
"""
from __future__ import annotations

ALLOWED_CONTROLS = b"\t\n\r\f"


def bad_byte(data: bytes) -> tuple[int, int, int, int, str] | None:
    """The first unreadable byte: (offset, line, column, byte, why); None when all read."""
    line, start, comment = 1, 0, False
    for offset, byte in enumerate(data):
        if byte == 0x0A:
            line, start, comment = line + 1, offset + 1, False
            continue
        why = ""
        if byte == 0:
            why = "a NUL byte: sabrel reads a line only up to it, dropping the rest unsaid"
        elif (byte < 0x20 and byte not in ALLOWED_CONTROLS) or byte == 0x7F:
            why = "a control byte, which is no part of Redcode"
        elif byte > 0x7F and not comment:
            why = "a byte above 0x7F outside a comment, which sabrel cannot read"
        if why:
            return offset, line, offset - start + 1, byte, why
        if byte == ord(";"):
            comment = True
    return None


def bad_byte_text(path: object, data: bytes) -> str | None:
    """A message naming the file, the byte and its place; None when all read."""
    found = bad_byte(data)
    if found is None:
        return None
    offset, line, column, byte, why = found
    return (f"{path}: byte 0x{byte:02X} at offset {offset} (line {line}, column {column}) is "
            f"{why}. Remove it or save the file as plain text")
