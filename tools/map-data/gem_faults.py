#!/usr/bin/python3
"""GEM Global Active Faults: the fault-line layer of the observation map.

Reads the geometry of `gem-active-faults/gem_active_faults.shp` (with its
`.shx`; the attribute `.dbf` is not part of the published copy we read, so
no fault names or catalogue identifiers come along) and writes:

- `web/data/gem-active-faults-external.geojson`: every line, unclipped, in
  the source's record order, one feature a line. `catalog_id` is the line's
  record number in the shapefile (1-based, as in the `.shp` record headers),
  so the attributes can be joined by record later. Coordinates are rounded to
  five decimals (about a metre).
- `web/public/map-data/gem-active-faults-sources.json`: where the data comes
  from, its licence and the citation the authors ask for.
- `web/public/map-data/gem-active-faults-LICENSE.txt`: the source's licence
  (CC BY-SA 4.0), which the derived layer carries too.

Needs Debian's `python3-pyshp`."""

import json
import math
import os

import shapefile

from common import write_text

SOURCE_DIR = "gem-active-faults"
SHAPE = "gem_active_faults"
LAYER_OUT = "web/data/gem-active-faults-external.geojson"
SOURCES_OUT = "web/public/map-data/gem-active-faults-sources.json"
LICENCE_OUT = "web/public/map-data/gem-active-faults-LICENSE.txt"
EXPECTED_LINES = 16195
# A line of the published set has at most a few thousand vertices; anything
# far beyond that is a damaged file, not a fault.
MAX_VERTICES_PER_LINE = 100_000
DECIMALS = 5

SOURCES = {
    "name": "GEM Global Active Faults Database (GEM GAF-DB)",
    "repository": "GEMScienceTools/gem-global-active-faults",
    "commit": "56816508ad92fd6846dad1163b1c8c01376a2cd1",
    "files": ["shapefile/gem_active_faults.shp", "shapefile/gem_active_faults.shx"],
    "licence": "CC BY-SA 4.0",
    "licenceFile": "gem-active-faults-LICENSE.txt",
    "citation": ("Styron, Richard, and Marco Pagani. \u201cThe GEM Global Active Faults Database.\u201d "
                 "Earthquake Spectra, vol. 36, no. 1_suppl, Oct. 2020, pp. 160\u2013180, "
                 "doi:10.1177/8755293020944182."),
    "credit": "Fault traces \u00a9 GEM Foundation, Global Active Faults Database, CC BY-SA 4.0",
    "derived": {
        "file": "gem-active-faults-external",
        "lines": EXPECTED_LINES,
        "changes": ("geometry only, every line and unclipped; catalog_id is the shapefile record number; "
                    "no names (the attribute table was not converted); coordinates rounded to 5 decimals"),
        "licence": "CC BY-SA 4.0",
    },
}


def number(value):
    rounded = round(value, DECIMALS)
    # Integers print without a fraction; -0.0 prints as 0.
    return int(rounded) if rounded == int(rounded) else rounded


def line_feature(record_number, shape):
    if shape.shapeType != shapefile.POLYLINE:
        raise ValueError(f"record {record_number}: not a polyline (type {shape.shapeType})")
    if len(shape.parts) != 1:
        raise ValueError(f"record {record_number}: {len(shape.parts)} parts")
    points = shape.points
    if not 2 <= len(points) <= MAX_VERTICES_PER_LINE:
        raise ValueError(f"record {record_number}: {len(points)} vertices")
    coordinates = []
    for lon, lat in points:
        if not (math.isfinite(lon) and math.isfinite(lat) and -180 <= lon <= 180 and -90 <= lat <= 90):
            raise ValueError(f"record {record_number}: vertex ({lon}, {lat}) is off the globe")
        coordinates.append([number(lon), number(lat)])
    return {
        "type": "Feature",
        "properties": {"catalog_id": record_number},
        "geometry": {"type": "LineString", "coordinates": coordinates},
    }


def read_lines(source):
    with open(os.path.join(source, SHAPE + ".shp"), "rb") as shp, open(os.path.join(source, SHAPE + ".shx"), "rb") as shx:
        reader = shapefile.Reader(shp=shp, shx=shx)
        if len(reader) != EXPECTED_LINES:
            raise ValueError(f"expected {EXPECTED_LINES} lines, found {len(reader)}")
        return [line_feature(index + 1, shape) for index, shape in enumerate(reader.iterShapes())]


def convert(data_dir, out_root):
    source = os.path.join(data_dir, SOURCE_DIR)
    features = read_lines(source)
    lines = [json.dumps(feature, separators=(",", ":")) for feature in features]
    write_text(out_root, LAYER_OUT, '{"type":"FeatureCollection","features":[\n' + ",\n".join(lines) + "\n]}\n")
    write_text(out_root, SOURCES_OUT, json.dumps(SOURCES, ensure_ascii=False, indent=2) + "\n")
    with open(os.path.join(source, "LICENSE.txt"), encoding="utf-8") as handle:
        licence = handle.read()
    write_text(out_root, LICENCE_OUT,
               "The fault-line layer gem-active-faults-external is derived from the GEM Global Active\n"
               "Faults Database (Styron & Pagani, 2020) and shared under the same licence:\n\n" + licence)
    return [LAYER_OUT, SOURCES_OUT, LICENCE_OUT]
