#!/usr/bin/env python3
"""Lists the back end's source files over 900 lines and its functions over 120
lines (generated tables excepted). Exits 1 when it lists anything.

    scripts/check-sizes.py [--files-only]

Functions are found by their braces: a definition starts on a line that opens
a block after a parameter list and is not a control statement, a class, a
namespace or an initialiser; it ends where its braces balance. String and
character literals and comments are blanked first so their braces do not count.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "src")
MAX_FILE_LINES = 900
MAX_FUNCTION_LINES = 120
# Generated tables: data, not code anyone reads as functions.
GENERATED = re.compile(r"(_generated|_coefficients)\.(cpp|hpp)$")

NOT_FUNCTION = re.compile(r"^\s*(if|for|while|switch|catch|do|else|namespace|class|struct|enum|union|return)\b|=\s*\{?$|\[[^\]]*\]\s*(\([^)]*\))?\s*(mutable\s*)?(->[^{]*)?\{$")
SIGNATURE_END = re.compile(r"\)\s*(const\s*)?(noexcept\s*)?(override\s*)?(final\s*)?(->\s*[\w:<>,\s*&]+)?\s*(:\s*.*)?\{\s*$")


def blank_literals(text):
    """Comments, strings and characters replaced by spaces, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def long_functions(path):
    with open(path, encoding="utf-8") as source:
        lines = blank_literals(source.read()).split("\n")
    found = []
    stack = []  # (line index, is function)
    for index, line in enumerate(lines):
        for position, c in enumerate(line):
            if c == "{":
                head = line[: position + 1]
                # A signature may span lines: join back to the previous statement end.
                start = index
                while start > 0 and not re.search(r"[;{}]\s*$", lines[start - 1]) and index - start < 6:
                    start -= 1
                signature = " ".join(part.strip() for part in lines[start:index] + [head])
                is_function = bool(SIGNATURE_END.search(signature)) and not NOT_FUNCTION.search(head.strip()) \
                    and not any(isinstance(entry, tuple) and entry[1] for entry in stack)
                stack.append((start, is_function))
            elif c == "}" and stack:
                start, is_function = stack.pop()
                length = index - start + 1
                if is_function and length > MAX_FUNCTION_LINES:
                    found.append((start + 1, length, next((text.strip() for text in lines[start:index] if text.strip()), "")[:80]))
    return found


def main():
    files_only = "--files-only" in sys.argv[1:]
    problems = []
    for folder, _, names in os.walk(SOURCE):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp")) or GENERATED.search(name):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, ROOT)
            with open(path, encoding="utf-8") as source:
                count = sum(1 for _ in source)
            if count > MAX_FILE_LINES:
                problems.append(f"{relative}: {count} lines (over {MAX_FILE_LINES})")
            if not files_only:
                for line, length, text in long_functions(path):
                    problems.append(f"{relative}:{line}: function of {length} lines (over {MAX_FUNCTION_LINES}): {text}")
    for problem in sorted(problems):
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
