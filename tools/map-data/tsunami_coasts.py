#!/usr/bin/python3
"""Coast segments of the JMA tsunami forecast areas.

Reads the JMA tsunami forecast areas (GeoJSON lines, simplified at 1 %) and
writes the coded segments (code 0, the uncoded rest of the coast, is dropped)
as a GeoJSON FeatureCollection of MultiLineStrings with the properties `code`
and `name`, one feature per code in code order, one feature a line,
coordinates rounded to 5 decimals, plus the licence notice beside it."""

import json
import os

SOURCE = os.path.join("jma-gis", "AreaTsunami_GIS_20240520_1.geojson")
OUTPUT = os.path.join("web", "public", "map-data", "japan-tsunami-coasts.json")
NOTICE = os.path.join("web", "public", "map-data", "japan-tsunami-coasts-NOTICE.txt")

NOTICE_TEXT = """japan-tsunami-coasts.json: the coast segments of the 66 JMA tsunami forecast areas.

出典：気象庁「予報区等GISデータ」を加工して作成
Source: Japan Meteorological Agency, 予報区等GISデータ (津波予報区, 2024-05-20),
used under JMA's website terms (Government of Japan Standard Terms of Use 2.0).
Converted to GeoJSON and simplified by the JMA-GIS-GeoJSON repository
(Ichihai1415/JMA-GIS-GeoJSON), licensed CC BY 4.0. This program's edits:
the uncoded coast (code 0) dropped, the pieces of one area joined into one
MultiLineString, coordinates rounded to 5 decimals.
"""


def number(value):
    text = f"{value:.5f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def line_text(points):
    return "[" + ",".join(f"[{number(x)},{number(y)}]" for x, y in points) + "]"


def rounded_line(coordinates):
    out = []
    for x, y, *_ in coordinates:
        point = (round(float(x), 5), round(float(y), 5))
        if not out or out[-1] != point:
            out.append(point)
    return out if len(out) >= 2 else None


def lines_of(geometry):
    if not geometry:
        return []
    if geometry["type"] == "LineString":
        return [geometry["coordinates"]]
    if geometry["type"] == "MultiLineString":
        return list(geometry["coordinates"])
    raise ValueError(f"unexpected geometry {geometry['type']}")


def convert(data_dir, out_root):
    with open(os.path.join(data_dir, SOURCE), encoding="utf-8") as source:
        collection = json.load(source)
    areas = {}
    for feature in collection["features"]:
        code = str(feature["properties"].get("code") or "0")
        if code == "0":
            continue
        area = areas.setdefault(code, {"name": feature["properties"]["name"], "lines": []})
        for line in lines_of(feature["geometry"]):
            points = rounded_line(line)
            if points:
                area["lines"].append(points)
    features = []
    for code in sorted(areas, key=lambda value: (len(value), value)):
        area = areas[code]
        if not area["lines"]:
            continue
        properties = json.dumps({"code": code, "name": area["name"]}, ensure_ascii=False, separators=(",", ":"))
        coordinates = "[" + ",".join(line_text(line) for line in area["lines"]) + "]"
        features.append(
            '{"type":"Feature","properties":' + properties + ',"geometry":{"type":"MultiLineString","coordinates":' + coordinates + "}}"
        )
    text = '{"type":"FeatureCollection","features":[\n' + ",\n".join(features) + "\n]}\n"
    for relative, content in ((OUTPUT, text), (NOTICE, NOTICE_TEXT)):
        path = os.path.join(out_root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(content)
    return [OUTPUT, NOTICE]
