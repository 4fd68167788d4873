#!/usr/bin/python3
"""Region names the speech texts turn into Japanese: the Japanese prefectures,
the Chinese provinces and the Korean provinces, each with its Japanese name and
its Chinese (simplified and traditional) and English names.

Reads Unicode CLDR's subdivision names as Debian's `unicode-cldr-core` installs
them (ja, zh, en) and writes `web/data/region-names.json` (one region a line)
and the CLDR credit beside the map data. CLDR's Chinese names mix simplified and
traditional forms, so both forms are made with OpenCC (`opencc`, t2s and s2t).
English names with long vowels ("Hokkaidō") are also kept without the marks.
The map-data folder is not read: the sources are the installed packages."""

import os
import subprocess
import unicodedata
import xml.etree.ElementTree as ElementTree

from common import write_json_lines, write_text

CLDR_SUBDIVISIONS = "/usr/share/unicode/cldr/common/subdivisions"
CLDR_LICENCE = "/usr/share/doc/unicode-cldr-core/copyright"
TABLE_OUT = "web/data/region-names.json"
NOTICE_OUT = "web/public/map-data/region-names-NOTICE.txt"
# Japan's 47 prefectures, mainland China's provinces and Korea's provinces and cities.
COUNTRIES = {"jp": "JP", "cn": "CN", "kr": "KR"}
EXPECTED = {"JP": 47, "CN": 34, "KR": 17}

NOTICE = """Region names (web/data/region-names.json)

Japanese, Chinese and English names of Japan's prefectures, China's provinces and
Korea's provinces are taken from the Unicode Common Locale Data Repository (CLDR),
subdivision names, as packaged by Debian (unicode-cldr-core). The traditional and
simplified Chinese forms were made from CLDR's Chinese names with OpenCC.

Copyright © 1991-2022 Unicode, Inc. All rights reserved.
Distributed under the Terms of Use in https://www.unicode.org/copyright.html
(Unicode License Agreement - Data Files and Software).
"""


def subdivision_names(language):
    path = os.path.join(CLDR_SUBDIVISIONS, f"{language}.xml")
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is missing: install unicode-cldr-core")
    names = {}
    for node in ElementTree.parse(path).getroot().iter("subdivision"):
        kind = node.get("type", "")
        if kind[:2] in COUNTRIES and node.text:
            # "台湾省 (中华人民共和国)", "江原道 (南)": the bracketed note is not part of the name.
            names[kind] = node.text.split(" (")[0].strip()
    return names


def opencc(config, texts):
    result = subprocess.run(["opencc", "-c", config], input="\n".join(texts) + "\n",
                            capture_output=True, text=True, check=True)
    converted = result.stdout.rstrip("\n").split("\n")
    if len(converted) != len(texts):
        raise ValueError(f"opencc {config} answered {len(converted)} lines for {len(texts)}")
    return converted


def without_marks(text):
    folded = unicodedata.normalize("NFKD", text)
    return "".join(ch for ch in folded if not unicodedata.combining(ch))


def build_regions():
    japanese, chinese, english = (subdivision_names(language) for language in ("ja", "zh", "en"))
    kinds = sorted(kind for kind in japanese if kind in chinese and kind in english)
    simplified = opencc("t2s.json", [chinese[kind] for kind in kinds])
    traditional = opencc("s2t.json", [chinese[kind] for kind in kinds])
    regions = []
    for index, kind in enumerate(kinds):
        country = COUNTRIES[kind[:2]]
        names = []
        for name in (simplified[index], traditional[index], chinese[kind], english[kind], without_marks(english[kind])):
            if name and name != japanese[kind] and name not in names:
                names.append(name)
        regions.append({"id": f"{country}-{kind[2:].upper()}", "ja": japanese[kind], "names": names})
    counts = {country: sum(1 for region in regions if region["id"].startswith(country + "-")) for country in EXPECTED}
    if counts != EXPECTED:
        raise ValueError(f"expected {EXPECTED} regions, found {counts}")
    return regions



def convert(data_dir, out_root):
    del data_dir  # the sources are installed packages
    regions = build_regions()
    write_json_lines(out_root, TABLE_OUT, regions)
    write_text(out_root, NOTICE_OUT, NOTICE)
    return [TABLE_OUT, NOTICE_OUT]
