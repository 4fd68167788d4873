#!/usr/bin/python3
"""JMA hypocentre regions (震央地名): the 343 codes and Japanese names of sheet
41 of JMA's earthquake and volcano code-table workbook.

Reads `jma-code-tables/地震火山関連コード表.xls` with xlrd and writes
`web/data/jma-hyp-regions.json` (one {code, name} a line, in the workbook's
order, codes as three-digit text) and the credit JMA's terms ask for beside the
map data. The workbook has the names in Japanese only, so the speech texts can
match a region by its Japanese name alone."""

import os

import xlrd

from common import write_json_lines, write_text

SOURCE = os.path.join("jma-code-tables", "地震火山関連コード表.xls")
SHEET = "41"
TABLE_OUT = "web/data/jma-hyp-regions.json"
NOTICE_OUT = "web/public/map-data/jma-hyp-regions-NOTICE.txt"
EXPECTED_REGIONS = 343

NOTICE = """JMA hypocentre region names (web/data/jma-hyp-regions.json)

出典：気象庁「気象庁防災情報XMLフォーマット 技術資料 個別コード表（地震火山関連コード表）」を加工して作成
Source: Japan Meteorological Agency, code tables of the JMA disaster-prevention XML
format (workbook 地震火山関連コード表, sheet 41 AreaEpicenter 震央地名).

Edit: only the region codes and Japanese names were taken; the codes are written as
three-digit text and the table is stored as JSON. Used under the JMA website terms of use
(compatible with the Government of Japan Standard Terms of Use 2.0 and CC BY 4.0).
"""


def region_code(value):
    if isinstance(value, float):
        if not value.is_integer():
            raise ValueError(f"region code {value!r} is not a whole number")
        value = int(value)
    text = str(value).strip()
    if not text.isdigit() or len(text) > 3:
        raise ValueError(f"region code {value!r} is not three digits")
    return text.zfill(3)


def read_regions(workbook_path):
    sheet = xlrd.open_workbook(workbook_path).sheet_by_name(SHEET)
    regions = []
    header_seen = False
    for row in range(sheet.nrows):
        code, name = (sheet.cell_value(row, 0), sheet.cell_value(row, 1))
        if not header_seen:
            header_seen = code == "Code" and name == "Name"
            continue
        if code == "" and name == "":
            continue
        regions.append({"code": region_code(code), "name": str(name).strip()})
    if len(regions) != EXPECTED_REGIONS:
        raise ValueError(f"expected {EXPECTED_REGIONS} regions, found {len(regions)}")
    if len({region["code"] for region in regions}) != len(regions):
        raise ValueError("a region code appears twice")
    return regions



def convert(data_dir, out_root):
    regions = read_regions(os.path.join(data_dir, SOURCE))
    write_json_lines(out_root, TABLE_OUT, regions)
    write_text(out_root, NOTICE_OUT, NOTICE)
    return [TABLE_OUT, NOTICE_OUT]
