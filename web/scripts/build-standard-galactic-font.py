#!/usr/bin/python3
"""Builds the Standard Galactic display font from the stroke drawings below.

The font covers A-Z and a-z only (both cases share one glyph), so that text in
the "en-x-sga" interface language shows its Latin letters as Galactic glyphs
and everything else falls back to the interface font. Each glyph is a few
straight strokes with square ends and a few square dots, drawn on a 500 x 700
grid and written as an OpenType (CFF) font with Debian's python3-fonttools.

Run from web/:  /usr/bin/python3 scripts/build-standard-galactic-font.py
The output is byte-for-byte reproducible; commit it with the script.
"""

import math
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

FAMILY = "Standard Galactic"
PS_NAME = "StandardGalactic-Regular"
VERSION = "1.000"
COPYRIGHT = "Copyright 2026 the Quorvel Weather authors"
OUTPUT = Path(__file__).resolve().parent.parent / "src" / "assets" / "fonts" / "standard-galactic.otf"

UNITS_PER_EM = 1000
ADVANCE = 620
SIDE_BEARING = 60
HALF_STROKE = 36
HALF_DOT = 50
# A fixed time stamp keeps the file reproducible (seconds since 1904-01-01).
FIXED_TIMESTAMP = 3_870_000_000

# Each letter: ("line", x1, y1, x2, y2) strokes and ("dot", x, y) dots, on a
# grid 0..500 wide, baseline 0, cap height 700.
LETTERS = {
    "A": [("line", 450, 700, 450, 0), ("line", 50, 350, 450, 350), ("line", 50, 350, 50, 100)],
    "B": [("line", 50, 650, 450, 650), ("line", 450, 650, 450, 350), ("line", 450, 350, 250, 350), ("line", 250, 350, 250, 0)],
    "C": [("line", 450, 650, 50, 50), ("line", 50, 50, 450, 50), ("dot", 380, 260)],
    "D": [("line", 50, 650, 450, 650), ("line", 50, 650, 450, 50), ("line", 50, 650, 50, 300)],
    "E": [("line", 50, 700, 50, 50), ("line", 50, 50, 450, 50), ("line", 450, 50, 450, 400)],
    "F": [("line", 50, 500, 450, 500), ("line", 50, 200, 140, 200), ("line", 205, 200, 295, 200), ("line", 360, 200, 450, 200)],
    "G": [("line", 50, 350, 450, 350), ("line", 450, 700, 450, 0)],
    "H": [("line", 50, 650, 450, 650), ("line", 50, 480, 450, 480), ("line", 250, 480, 250, 0)],
    "I": [("line", 250, 700, 250, 410), ("line", 250, 290, 250, 0)],
    "J": [("dot", 250, 620), ("dot", 250, 350), ("dot", 250, 80)],
    "K": [("line", 450, 700, 450, 0), ("line", 450, 350, 50, 350), ("line", 50, 350, 50, 650)],
    "L": [("line", 50, 700, 50, 50), ("line", 50, 50, 450, 50), ("line", 50, 650, 250, 650)],
    "M": [("line", 50, 700, 50, 50), ("line", 50, 50, 450, 50), ("dot", 380, 500)],
    "N": [("line", 100, 500, 100, 150), ("line", 400, 700, 400, 0)],
    "O": [("line", 50, 650, 450, 650), ("line", 450, 650, 450, 50), ("line", 450, 50, 50, 50)],
    "P": [("line", 100, 700, 100, 300), ("dot", 100, 90), ("dot", 400, 610), ("line", 400, 400, 400, 0)],
    "Q": [("line", 50, 0, 50, 650), ("line", 50, 650, 450, 650), ("line", 450, 650, 450, 0), ("dot", 250, 300)],
    "R": [("dot", 120, 560), ("dot", 380, 560), ("dot", 120, 140), ("dot", 380, 140)],
    "S": [("line", 50, 450, 450, 450), ("line", 50, 450, 50, 0), ("dot", 300, 640)],
    "T": [("line", 50, 650, 450, 650), ("line", 450, 650, 450, 0)],
    "U": [("line", 50, 450, 450, 450), ("line", 50, 200, 190, 200), ("line", 310, 200, 450, 200)],
    "V": [("line", 250, 700, 250, 220), ("line", 50, 220, 450, 220), ("line", 50, 50, 450, 50)],
    "W": [("dot", 250, 560), ("dot", 100, 140), ("dot", 400, 140)],
    "X": [("line", 50, 0, 450, 700), ("dot", 110, 600)],
    "Y": [("line", 150, 700, 150, 0), ("line", 350, 700, 350, 0)],
    "Z": [("line", 0, 650, 500, 650), ("line", 100, 650, 100, 0), ("line", 400, 650, 400, 0)],
}


def draw_polygon(pen, points):
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()


def counter_clockwise(points):
    area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(points, points[1:] + points[:1]))
    return points if area > 0 else list(reversed(points))


def stroke(x1, y1, x2, y2):
    """A straight stroke with square ends, extended by half its width at both ends."""
    length = math.hypot(x2 - x1, y2 - y1)
    dx, dy = (x2 - x1) / length * HALF_STROKE, (y2 - y1) / length * HALF_STROKE
    nx, ny = -dy, dx
    corners = [
        (x1 - dx + nx, y1 - dy + ny),
        (x1 - dx - nx, y1 - dy - ny),
        (x2 + dx - nx, y2 + dy - ny),
        (x2 + dx + nx, y2 + dy + ny),
    ]
    return counter_clockwise([(round(x) + SIDE_BEARING, round(y)) for x, y in corners])


def dot(x, y):
    return counter_clockwise([
        (x - HALF_DOT + SIDE_BEARING, y - HALF_DOT),
        (x + HALF_DOT + SIDE_BEARING, y - HALF_DOT),
        (x + HALF_DOT + SIDE_BEARING, y + HALF_DOT),
        (x - HALF_DOT + SIDE_BEARING, y + HALF_DOT),
    ])


def charstring(parts):
    pen = T2CharStringPen(ADVANCE, None)
    for part in parts:
        kind, *args = part
        draw_polygon(pen, stroke(*args) if kind == "line" else dot(*args))
    return pen.getCharString()


def empty_charstring(width):
    return T2CharStringPen(width, None).getCharString()


def build():
    glyph_order = [".notdef", "space"] + sorted(LETTERS)
    charstrings = {".notdef": empty_charstring(ADVANCE), "space": empty_charstring(ADVANCE // 2)}
    for letter, parts in LETTERS.items():
        charstrings[letter] = charstring(parts)
    cmap = {ord(" "): "space"}
    for letter in LETTERS:
        cmap[ord(letter)] = letter
        cmap[ord(letter.lower())] = letter

    builder = FontBuilder(UNITS_PER_EM, isTTF=False)
    builder.setupGlyphOrder(glyph_order)
    builder.setupCharacterMap(cmap)
    builder.setupCFF(PS_NAME, {"FullName": f"{FAMILY} Regular", "version": VERSION, "Notice": COPYRIGHT}, charstrings, {})
    metrics = {name: (ADVANCE, 0) for name in glyph_order}
    metrics["space"] = (ADVANCE // 2, 0)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=880, descent=-220)
    builder.setupNameTable({
        "copyright": COPYRIGHT,
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": f"{PS_NAME};{VERSION}",
        "fullName": f"{FAMILY} Regular",
        "version": f"Version {VERSION}",
        "psName": PS_NAME,
        "licenseDescription": "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "licenseInfoURL": "https://openfontlicense.org",
    })
    builder.setupOS2(sTypoAscender=880, sTypoDescender=-220, sTypoLineGap=0, usWinAscent=880, usWinDescent=220,
                     sxHeight=700, sCapHeight=700, achVendID="QRVL", fsType=0)
    builder.setupPost()
    head = builder.font["head"]
    head.created = head.modified = FIXED_TIMESTAMP
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    builder.save(str(OUTPUT))
    return OUTPUT


if __name__ == "__main__":
    path = build()
    sys.stdout.write(f"wrote {path} ({path.stat().st_size} bytes)\n")
