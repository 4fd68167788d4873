"""Helpers the converters share: every output is UTF-8 with LF line ends, and a
list of records is written one JSON record a line so that a change to one
record reads as a one-line diff."""

import json
import os


def write_text(out_root, relative, text):
    path = os.path.join(out_root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def write_json_lines(out_root, relative, records):
    lines = [json.dumps(record, ensure_ascii=False, separators=(",", ":")) for record in records]
    write_text(out_root, relative, "[\n" + ",\n".join(lines) + "\n]\n")
