#!/usr/bin/python3
"""Wallpaper Engine textures written independently of the program, and the
check of what the program rendered from them.

  wallpaper_textures.py make <folder>   writes <name>.tex files and expected.json
  wallpaper_textures.py check <folder>  decodes every <name>.png with Pillow and
                                        compares it with expected.json

A texture the program must not render has no expected picture; its .png must
not exist. Exit status 0 when everything matches, 1 with one line per mismatch.
"""

import io
import json
import struct
import sys
from pathlib import Path

from PIL import Image


def texture(fmt, tex_w, tex_h, img_w, img_h, data, lz4=False, uncompressed=None):
    header = b"TEXV0005\0TEXI0001\0" + struct.pack("<7I", fmt, 0, tex_w, tex_h, img_w, img_h, 0)
    assert len(header) == 46
    mipmap = struct.pack("<5I", tex_w, tex_h, 1 if lz4 else 0,
                         len(data) if uncompressed is None else uncompressed, len(data))
    return header + b"TEXB0003\0" + struct.pack("<3I", 1, fmt, 1) + mipmap + data


def dxt1_colour(c0, c1, indexes):
    word = 0
    for i, index in enumerate(indexes):
        word |= (index & 3) << (2 * i)
    return struct.pack("<HHI", c0, c1, word)


def dxt5_alpha(a0, a1, indexes):
    field = 0
    for i, index in enumerate(indexes):
        field |= (index & 7) << (3 * i)
    return bytes([a0, a1]) + field.to_bytes(6, "little")


def lz4_literals(data):
    """One LZ4 sequence holding `data` as literals only."""
    length = len(data)
    token = min(length, 15) << 4
    out = bytearray([token])
    if length >= 15:
        rest = length - 15
        while rest >= 255:
            out.append(255)
            rest -= 255
        out.append(rest)
    return bytes(out) + data


def png_bytes(width, height, colour):
    buffer = io.BytesIO()
    Image.new("RGBA", (width, height), colour).save(buffer, "PNG")
    return buffer.getvalue()


def make(folder):
    folder.mkdir(parents=True, exist_ok=True)
    expected = {}

    def add(name, data, picture):
        (folder / (name + ".tex")).write_bytes(data)
        expected[name] = picture

    white = 0xFFFF
    red = 0xF800
    add("dxt5_alpha_table", texture(4, 4, 4, 4, 4, dxt5_alpha(0, 255, range(8)) + dxt1_colour(white, white, [0] * 16)),
        {"size": [4, 4], "pixels": [[i % 4, i // 4, [255, 255, 255, a]]
                                    for i, a in enumerate([0, 255, 51, 102, 153, 204, 0, 255])]})
    add("dxt1_equal_colours", texture(7, 4, 4, 4, 4, dxt1_colour(red, red, [0, 1, 2, 3])),
        {"size": [4, 4], "pixels": [[0, 0, [255, 0, 0, 255]], [1, 0, [255, 0, 0, 255]],
                                    [2, 0, [255, 0, 0, 255]], [3, 0, [0, 0, 0, 0]]]})

    side = 2048
    rows = bytearray()
    for y in range(side):
        row = bytearray(side * 4)
        row[0::4] = bytes((x * 3) & 255 for x in range(side))
        row[1::4] = bytes([y & 255]) * side
        row[2::4] = bytes([(y >> 8) * 20]) * side
        row[3::4] = bytes([250]) * side
        rows += row
    add("raw_2048_image_1920x1080", texture(0, side, side, 1920, 1080, bytes(rows)),
        {"size": [1920, 1080], "pixels": [[0, 0, [0, 0, 0, 250]], [1919, 1079, [(1919 * 3) & 255, 1079 & 255, 80, 250]],
                                          [700, 300, [(700 * 3) & 255, 300 & 255, 20, 250]]]})
    grey = bytes(range(256)) * 4
    add("lz4_grey", texture(9, 32, 32, 32, 32, lz4_literals(grey), True, len(grey)),
        {"size": [32, 32], "pixels": [[5, 0, [5, 5, 5, 255]], [31, 31, [255, 255, 255, 255]]]})

    embedded = png_bytes(4096, 2048, (10, 20, 30, 255))
    add("embedded_png_4096x2048", b"TEXV0005 wrapper " + embedded + b" tail", {"identical": embedded.hex()})
    add("embedded_png_8192x4096", b"prefix" + png_bytes(8192, 4096, (40, 50, 60, 255)),
        {"size": [4096, 2048], "pixels": [[4095, 2047, [40, 50, 60, 255]]]})
    add("embedded_png_10000x1", png_bytes(10000, 1, (1, 2, 3, 4)), {"size": [4096, 1]})

    add("format_5", texture(5, 4, 4, 4, 4, bytes(64)), None)
    add("width_16385", texture(9, 16385, 1, 16385, 1, bytes(16385)), None)
    add("lz4_size_mismatch", texture(9, 32, 32, 32, 32, lz4_literals(grey), True, len(grey) + 1), None)
    add("lz4_short_block", texture(9, 32, 32, 32, 32, lz4_literals(grey[:-1]), True, len(grey)), None)
    jpeg_inside = bytearray(16 * 16)
    jpeg_inside[40:43] = b"\xff\xd8\xff"
    add("jpeg_signature_inside_raw", texture(9, 16, 16, 16, 16, bytes(jpeg_inside)), None)

    (folder / "expected.json").write_text(json.dumps(expected))


def check(folder):
    expected = json.loads((folder / "expected.json").read_text())
    problems = []
    for name, picture in expected.items():
        png = folder / (name + ".png")
        if picture is None:
            if png.exists():
                problems.append(f"{name}: rendered, but must give no picture")
            continue
        if not png.exists():
            problems.append(f"{name}: no picture")
            continue
        if "identical" in picture:
            if png.read_bytes().hex() != picture["identical"]:
                problems.append(f"{name}: not the embedded PNG byte for byte")
            continue
        image = Image.open(png)
        image.load()
        if image.mode != "RGBA":
            problems.append(f"{name}: mode {image.mode}, not RGBA")
            continue
        if list(image.size) != picture["size"]:
            problems.append(f"{name}: size {list(image.size)}, expected {picture['size']}")
            continue
        for x, y, rgba in picture.get("pixels", []):
            got = list(image.getpixel((x, y)))
            if got != rgba:
                problems.append(f"{name}: pixel ({x}, {y}) is {got}, expected {rgba}")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "check"):
        print(__doc__)
        sys.exit(2)
    target = Path(sys.argv[2])
    if sys.argv[1] == "make":
        make(target)
        sys.exit(0)
    sys.exit(check(target))
