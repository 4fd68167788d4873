#!/usr/bin/env python3
"""Writes the theme packages the reader's tests use into the folder given as
the only argument, one "<case>.qwtn" per case. Built with zipfile and struct
as any theme maker's tool would, then bent where a case needs a bad byte."""

import json
import struct
import sys
import zipfile
from io import BytesIO
from pathlib import Path

ROLES = [
    "background", "backgroundElevated", "sidebar", "surface", "surfaceRaised", "surfaceSoft",
    "inputBackground", "border", "borderStrong", "text", "textMuted", "textSubtle", "primary",
    "primaryStrong", "primarySoft", "info", "success", "warning", "danger",
]

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 32
WEBP = b"RIFF\x24\x00\x00\x00WEBPVP8 " + b"\x00" * 24


def manifest(**changes):
    value = {
        "schemaVersion": 1,
        "id": "example.harbour-night",
        "name": "港湾夜色",
        "author": "Example Studio",
        "version": "1.2.0",
        "minAppVersion": "1.0.0",
        "description": "A calm dark theme.",
    }
    value.update(changes)
    return json.dumps(value, ensure_ascii=False).encode()


def theme(appearance="dark", **colour_changes):
    colours = {role: "#%02x%02x%02x" % (20 + i * 9, 30 + i * 7, 60 + i * 5) for i, role in enumerate(ROLES)}
    colours.update(colour_changes)
    value = {
        "appearance": appearance,
        "colors": colours,
        "effects": {"glowStrength": 0.2, "shadowStrength": 0.4, "topRightGlow": "#6b51d8", "bottomLeftGlow": "#ef6689"},
        "shape": {"smallRadius": 6, "mediumRadius": 10, "largeRadius": 16},
    }
    return json.dumps(value).encode()


def package(entries, comment=b"", method=zipfile.ZIP_DEFLATED):
    out = BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as archive:
        for name, data in entries:
            archive.writestr(name, data)
        archive.comment = comment
    return bytearray(out.getvalue())


def standard(**kwargs):
    return [("manifest.json", manifest(**kwargs)), ("theme.json", theme())]


def central_entries(data):
    """Offsets of each central entry and its local header."""
    eocd = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    at = offset
    found = []
    for _ in range(count):
        name_length, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        found.append((at, local, bytes(data[at + 46 : at + 46 + name_length])))
        at += 46 + name_length + extra + comment
    return found


def patch_both(data, name, central_offset, local_offset, fmt, value):
    for central, local, entry_name in central_entries(data):
        if entry_name == name:
            struct.pack_into(fmt, data, central + central_offset, value)
            struct.pack_into(fmt, data, local + local_offset, value)
    return data


def cases():
    yield "two-json", package(standard())
    yield "stored", package(standard(), method=zipfile.ZIP_STORED)
    yield "with-png", package(standard() + [("preview.png", PNG)])
    yield "with-webp", package(standard() + [("preview.webp", WEBP)])
    yield "comment", package(standard(), comment=b"made by a theme tool")
    yield "trailing-byte", package(standard()) + b"\x00"
    yield "comment-short", package(standard(), comment=b"abc") + b"d"
    yield "both-previews", package([("manifest.json", manifest()), ("preview.png", PNG), ("preview.webp", WEBP)])
    yield "four-entries", package(standard() + [("preview.png", PNG), ("preview.webp", WEBP)])
    yield "stranger-entry", package(standard() + [("readme.txt", b"hello")])
    yield "one-entry", package([("manifest.json", manifest())])
    yield "accent", package([("manifest.json", manifest()), ("theme.json", theme(accent="#ffffff"))])
    yield "named-colour", package([("manifest.json", manifest()), ("theme.json", theme(primary="red"))])
    yield "bad-version", package(standard(version="1.2"))
    yield "extra-manifest-key", package(standard(tags=["dark"]))
    yield "blank-name", package(standard(name="   "))
    yield "http-homepage", package(standard(homepage="http://example.com/"))
    yield "min-release", package(standard(minAppVersion="1.0.12"))
    yield "min-beta", package(standard(minAppVersion="1.0.12-beta.1"))
    yield "min-beta-build", package(standard(minAppVersion="1.0.12-beta.1+build.7"))
    yield "bad-png", package(standard() + [("preview.png", b"GIF89a" + b"\x00" * 20)])
    strong = json.loads(theme())
    strong["effects"]["glowStrength"] = 0.5
    yield "strong-glow", package([("manifest.json", manifest()), ("theme.json", json.dumps(strong).encode())])
    yield "not-json", package([("manifest.json", b"{"), ("theme.json", theme())])
    yield "bad-utf8", package([("manifest.json", manifest(name="\u00e9").replace("é".encode(), b"\xe9")), ("theme.json", theme())])

    wrong_crc = package(standard())
    yield "wrong-crc", patch_both(wrong_crc, b"theme.json", 16, 14, "<I", 0x12345678)

    # Declares 10 bytes fewer than the entry inflates to.
    past = package(standard())
    real = len(theme())
    yield "inflates-past-size", patch_both(past, b"theme.json", 24, 22, "<I", real - 10)

    encrypted = package(standard())
    central, local, _ = central_entries(encrypted)[0]
    struct.pack_into("<H", encrypted, central + 8, struct.unpack_from("<H", encrypted, central + 8)[0] | 1)
    struct.pack_into("<H", encrypted, local + 6, struct.unpack_from("<H", encrypted, local + 6)[0] | 1)
    yield "encrypted", encrypted

    bzip = package(standard())
    yield "bzip2-method", patch_both(bzip, b"theme.json", 10, 8, "<H", 12)

    link = BytesIO()
    with zipfile.ZipFile(link, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("manifest.json", manifest())
        info = zipfile.ZipInfo("theme.json")
        info.external_attr = (0o120777 << 16)
        archive.writestr(info, theme())
    yield "symlink", bytearray(link.getvalue())

    mismatch = package(standard())
    central, local, _ = central_entries(mismatch)[1]
    struct.pack_into("<I", mismatch, local + 14, 0xDEADBEEF)
    yield "local-crc-differs", mismatch

    # The second central entry points at the first entry's local header.
    overlap = package(standard())
    first, second = central_entries(overlap)[:2]
    struct.pack_into("<I", overlap, second[0] + 42, first[1])
    yield "overlapping", overlap

    huge = package(standard())
    yield "manifest-too-big", patch_both(huge, b"manifest.json", 24, 22, "<I", 64 * 1024 + 1)

    light = package([("manifest.json", manifest(id="example.paper-day", name="纸上晴日")), ("theme.json", theme("light"))])
    yield "light", light
    yield "tiny", bytearray(b"PK\x05\x06" + b"\x00" * 16 + b"\x05\x00")


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in cases():
        (folder / f"{name}.qwtn").write_bytes(bytes(data))


if __name__ == "__main__":
    main()
