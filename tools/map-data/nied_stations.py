#!/usr/bin/python3
"""NIED K-NET/KiK-net station list with the stations' pixels in NIED's
real-time monitor images.

Reads `nied-kyoshin-points/intensity-points.json` (UTF-8 with a byte-order
mark, MIT) and writes `web/data/nied-stations.json`: every record, in the
source's order, with the fields the map's loader reads. The source has no
sub-regions, so `sub_region` is "" for all; missing positions and pixels stay
null and the loader skips those stations. The MIT licence travels with the
program in `web/public/licenses/`."""

import json
import os

SOURCE_DIR = "nied-kyoshin-points"
LIST_OUT = "web/data/nied-stations.json"
LICENCE_OUT = "web/public/licenses/nied-kyoshin-points-LICENSE.txt"
EXPECTED_RECORDS = 1749
FIELDS = ("type", "code", "name", "region", "sub_region", "is_suspended", "location",
          "japanese_coordinate_system_location", "point")


def station_record(raw):
    record = dict(raw)
    record.setdefault("sub_region", "")
    missing = [field for field in FIELDS if field not in record]
    if missing:
        raise ValueError(f"station {raw.get('code')!r} lacks {', '.join(missing)}")
    return {field: record[field] for field in FIELDS}


def write_text(out_root, relative, text):
    path = os.path.join(out_root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def convert(data_dir, out_root):
    source = os.path.join(data_dir, SOURCE_DIR)
    with open(os.path.join(source, "intensity-points.json"), encoding="utf-8-sig") as handle:
        records = [station_record(raw) for raw in json.load(handle)]
    if len(records) != EXPECTED_RECORDS:
        raise ValueError(f"expected {EXPECTED_RECORDS} stations, found {len(records)}")
    # One record a line keeps changes to single stations readable in a diff.
    lines = [json.dumps(record, ensure_ascii=False, separators=(",", ":")) for record in records]
    write_text(out_root, LIST_OUT, "[\n" + ",\n".join(lines) + "\n]\n")
    with open(os.path.join(source, "LICENSE"), encoding="utf-8") as handle:
        licence = handle.read()
    write_text(out_root, LICENCE_OUT,
               "The NIED K-NET/KiK-net station list (web/data/nied-stations.json) is converted from\n"
               "kyoshin-monitor-observation-points, published under this licence:\n\n" + licence)
    return [LIST_OUT, LICENCE_OUT]
