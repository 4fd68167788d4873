#!/usr/bin/python3
"""The regions of the quick start's region picker: 197 ISO 3166 codes in seven
groups, each with its Chinese name. The first group (China) has names of our
own; the others take the Simplified Chinese territory names of Unicode CLDR as
Debian's `unicode-cldr-core` installs them (the short form where CLDR has one).

Writes `web/data/setup-regions.json` (one region a line). The map-data folder
is not read: the source is the installed package."""

import xml.etree.ElementTree as ElementTree

from common import write_json_lines

NEEDS_DATA = False
CLDR_ZH = "/usr/share/unicode/cldr/common/main/zh.xml"
TABLE_OUT = "web/data/setup-regions.json"

CHINA = [("CN", "中国大陆"), ("HK", "香港特别行政区"), ("MO", "澳门特别行政区"), ("TW", "台湾省")]
GROUPS = [
    ("asia", "AF AE OM AZ PK PS BH BT KP TL PH GE KZ KR KG KH QA KW LA LB MV MY MN BD MM NP JP SA LK TJ TH TR TM BN UZ SG SY AM YE IQ IR IL IN ID JO VN CY"),
    ("africa", "DZ EG ET AO BJ BW BF BI GQ TG ER CV GM CG CD DJ GN GW GH GA ZW CM KM CI KE LS LR LY RW MG MW ML MU MR MA MZ NA ZA SS NE NG SL SN SC ST SZ SD SO TZ TN UG ZM TD CF"),
    ("europe", "AL IE EE AD AT BY BG MK BE IS BA PL DK DE RU FR FI NL ME CZ HR LV LT LI LU RO MT MD MC NO PT SE CH SM RS SK SI UA ES GR HU IT GB"),
    ("northAmerica", "AG BB BS PA BZ DO DM CR GD CU HT HN CA US MX NI SV KN LC VC TT GT JM"),
    ("southAmerica", "AR PY BR PE BO EC CO GY SR VE UY CL"),
    ("oceania", "AU PG FJ KI FM NR PW WS SB TO TV VU NZ MH"),
]
EXPECTED = [4, 47, 54, 43, 23, 12, 14]


def territory_names():
    plain, short = {}, {}
    for element in ElementTree.parse(CLDR_ZH).iter("territory"):
        code, alt = element.get("type"), element.get("alt")
        if alt is None:
            plain[code] = element.text
        elif alt == "short":
            short[code] = element.text
    return {**plain, **short}


def build_regions():
    names = territory_names()
    regions = [{"code": code, "name": name, "group": "china"} for code, name in CHINA]
    for group, codes in GROUPS:
        for code in codes.split():
            if code not in names:
                raise ValueError(f"CLDR has no Chinese name for {code}")
            regions.append({"code": code, "name": names[code], "group": group})
    counts = [sum(1 for region in regions if region["group"] == group) for group in ["china"] + [g for g, _ in GROUPS]]
    if counts != EXPECTED or len({region["code"] for region in regions}) != len(regions):
        raise ValueError(f"expected {EXPECTED} distinct regions, found {counts}")
    return regions


def convert(data_dir, out_root):
    del data_dir  # the source is an installed package
    write_json_lines(out_root, TABLE_OUT, build_regions())
    return [TABLE_OUT]
