#!/usr/bin/env python3
"""Lists the source files over 900 lines and the functions over 120 lines of
the back end (`src/`, generated tables excepted) and of the front end
(`web/src`: TypeScript and the script blocks of Vue components, tests and test
helpers excepted). Exits 1 when it lists anything not on `ALLOWED`, or an
entry of `ALLOWED` that matches nothing any more.

    scripts/check-sizes.py [--files-only]

Functions are found by their braces, outermost only: a function nested in
another counts as part of it.

- C++: a definition starts on a line that opens a block after a parameter list
  and is not a control statement, a class, a namespace or an initialiser.
- TypeScript: a block that follows `=>` (arrow functions, so a store's setup
  function is one function) or a parameter list, possibly with a return type,
  whose name is not a control keyword (declarations, methods, accessors).

A function ends where its braces balance. Comments and string, character,
template and regular-expression literals are blanked first so their braces do
not count.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "src")
WEB_SOURCE = os.path.join(ROOT, "web", "src")
MAX_FILE_LINES = 900
MAX_FUNCTION_LINES = 120
# Generated tables: data, not code anyone reads as functions.
GENERATED = re.compile(r"(_generated|_coefficients)\.(cpp|hpp)$")
# Front-end tests and their helpers, and declaration files (no code).
WEB_EXCLUDED = re.compile(r"(\.test\.ts|\.spec\.ts|\.d\.ts)$|(^|/)testing/")

# Findings tolerated for now, each with its reason: a file by its name, or a
# function by its file's name and its own ("name.ts:function"), so that an
# entry holds while the file moves or the lines above it change.
ALLOWED = {
    # Closure factories and setup stores holding their module's state: each is
    # to become a state record with named operations, as the rain lens, the
    # speech engine, the warning fronts and the account and announcement
    # stores did.
    "tsunami-monitor.ts:startTsunamiMonitor": "its feeds' timers are moving onto the shared poller first",
    "dashboard-station.ts:useDashboardStation": "its timers are moving onto the shared poller first",
    "weather.ts:useWeatherStore": "its refresh timers are moving onto the shared poller first",
    "intelligence-session.ts:useIntelligenceSession": "its request timeouts are moving onto the shared bounded fetch first",
    "observation-stations.ts:startObservationStations": "its feeds' timers are moving onto the shared poller first",
    "self-detection-client.ts:startSelfDetection": "its timers are moving onto the shared poller first",
    "catalogue-loader.ts:startCatalogueLoader": "its timers and timeouts are moving onto the shared poller first",
    "wolfx-socket.ts:createWolfxSocket": "its reconnect timers are moving onto the shared poller first",
    "settings-relay-main.ts:startSettingsRelayMain": "its timers are moving onto the shared poller first",
    "speech-cloud.ts:speakCloud": "its timers and failure texts are being reworked first",
    "intensity-area-overlay.ts:createIntensityAreaOverlay": "its timers are moving onto the shared poller first",
    "china-station-overlay.ts:createChinaStationOverlay": "its timers are moving onto the shared poller first",
    "hypocentre-worker-service.ts:serveHypocentreWorker": "its timer is moving onto the shared poller first",
    "rainfall-editor.ts:openRainfallEditor": "its preview timer is moving onto the shared debounce first",
    "tuning-panel.ts:openTuningPanel": "its timer and titles are being reworked first",
    "router.ts:createLocalApiRouter": "not split yet: a closure factory",
    "qweather.ts:createQWeatherProvider": "not split yet: a closure factory",
    "qwr-replay.ts:loadQwrReplay": "not split yet: the replay reader's steps",
}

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
            out.append(blanked(text[i:end]))
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(blanked(text[i:end]))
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


def blanked(text):
    return "".join("\n" if ch == "\n" else " " for ch in text)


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


# --- TypeScript -------------------------------------------------------------

# Characters after which a `/` starts a regular expression rather than a division.
REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^")
REGEX_AFTER_WORDS = re.compile(r"\b(return|typeof|case|do|else|in|of|void|yield|await|delete|throw|new)$")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "with", "return", "typeof", "await", "new"}
CLOSING = {")": "(", "]": "[", "}": "{", ">": "<"}


def blank_typescript(text):
    """Comments and string, template and regular-expression literals replaced
    by spaces, lines kept. A template's `${...}` parts are code and stay."""
    out = list(text)
    n = len(text)
    # Each entry is the brace depth at which a template's `${` part started.
    template_parts = []
    depth = 0

    def blank(start, end):
        for k in range(start, min(end, n)):
            if out[k] != "\n":
                out[k] = " "

    def scan_template(i):
        """From just after a backtick or a `}` closing a `${` part: blanks the
        text up to the next `${` (returns after it) or the closing backtick."""
        j = i
        while j < n:
            if text[j] == "\\":
                j += 2
            elif text[j] == "`":
                blank(i, j)
                return j + 1, False
            elif text.startswith("${", j):
                blank(i, j)
                return j + 2, True
            else:
                j += 1
        blank(i, n)
        return n, False

    i = 0
    while i < n:
        found = TYPESCRIPT_SPECIAL.search(text, i)
        if not found:
            break
        i = found.start()
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        elif c == "`":
            i, opened = scan_template(i + 1)
            if opened:
                template_parts.append(depth)
        elif c == "/" and starts_regex(text, i):
            j, in_class = i + 1, False
            while j < n and text[j] != "\n" and (in_class or text[j] != "/"):
                if text[j] == "\\":
                    j += 1
                elif text[j] == "[":
                    in_class = True
                elif text[j] == "]":
                    in_class = False
                j += 1
            blank(i + 1, j)
            i = j + 1
        elif c == "{":
            depth += 1
            i += 1
        elif c == "}":
            if template_parts and template_parts[-1] == depth:
                template_parts.pop()
                i, opened = scan_template(i + 1)
                if opened:
                    template_parts.append(depth)
            else:
                depth -= 1
                i += 1
        else:
            i += 1
    return "".join(out)


# Where blanking may start or a template part may end.
TYPESCRIPT_SPECIAL = re.compile(r"[/\"'`{}]")


def starts_regex(text, i):
    k = last_non_space(text, i)
    if k < 0:
        return True
    return text[k] in REGEX_AFTER or bool(REGEX_AFTER_WORDS.search(text[max(0, k - 11):k + 1]))


def last_non_space(text, end):
    """Index of the last character before `end` that is not white space, or -1."""
    k = end - 1
    while k >= 0 and text[k].isspace():
        k -= 1
    return k


def script_blocks(text):
    """A Vue component with everything outside its `<script>` blocks blanked."""
    kept = blanked(text)
    for match in re.finditer(r"<script\b[^>]*>(.*?)</script>", text, re.S):
        start, end = match.span(1)
        kept = kept[:start] + text[start:end] + kept[end:]
    return kept


def matching_open(code, close):
    """Index of the bracket that the one at `close` closes, or -1."""
    depth = 0
    for k in range(close, -1, -1):
        if code[k] in ")]}":
            depth += 1
        elif code[k] in "([{":
            depth -= 1
            if depth == 0:
                return k
    return -1


def skip_return_type(code, end):
    """With `code[:end]` ending a return type (`): Type`, on one line), the
    index just past the parameter list's `)`; otherwise `end`. Brackets in the
    type balance."""
    k = end - 1
    depth = 0
    while k >= 0:
        c = code[k]
        if c == "\n" and depth == 0:
            return end
        if c == ">" and k > 0 and code[k - 1] == "=":
            k -= 2  # the arrow of a function type
            continue
        if c in ")]}>":
            depth += 1
        elif c in "([{<":
            if depth == 0:
                return end
            depth -= 1
        elif depth == 0 and c in ";=,":
            return end
        elif depth == 0 and c == ":":
            before = last_non_space(code, k)
            return before + 1 if before >= 0 and code[before] == ")" else end
        k -= 1
    return end


def opens_function(code, brace):
    """Whether the `{` at `brace` opens a function's body."""
    last = last_non_space(code, brace)
    if last >= 1 and code[last - 1:last + 1] == "=>":
        return True
    end = last + 1
    if code[last] != ")":
        end = skip_return_type(code, end)
        if end == last + 1:
            return False
    opening = matching_open(code, end - 1)
    if opening < 0:
        return False
    name = re.search(r"([\w$]+|>)\s*\??\s*$", code[max(0, opening - 80):opening])
    return bool(name) and name.group(1) not in CONTROL_WORDS


def long_typescript_functions(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    if path.endswith(".vue"):
        text = script_blocks(text)
    code = blank_typescript(text)
    line_starts = [0] + [m.end() for m in re.finditer("\n", code)]
    lines = code.split("\n")

    def line_of(offset):
        low, high = 0, len(line_starts) - 1
        while low < high:
            middle = (low + high + 1) // 2
            if line_starts[middle] <= offset:
                low = middle
            else:
                high = middle - 1
        return low

    found = []
    stack = []  # (start line, is function)
    inside_function = 0
    for brace in re.finditer(r"[{}]", code):
        offset, c = brace.start(), brace.group()
        if c == "{":
            is_function = inside_function == 0 and opens_function(code, offset)
            start = line_of(offset)
            if is_function:
                # The function starts where its statement does.
                while start > 0 and not re.search(r"[;{}]\s*$", lines[start - 1]) and line_of(offset) - start < 6:
                    start -= 1
                while not lines[start].strip():
                    start += 1
                inside_function += 1
            stack.append((start, is_function))
        elif c == "}" and stack:
            start, is_function = stack.pop()
            if is_function:
                inside_function -= 1
                length = line_of(offset) - start + 1
                if length > MAX_FUNCTION_LINES:
                    found.append((start + 1, length, text.split("\n")[start].strip()[:80]))
    return found


# --- Both trees -------------------------------------------------------------

# A function's name from its first line: the word before its parameter list,
# or the name a constant binds it to.
FUNCTION_NAME = re.compile(r"\b(?:const|let|var)\s+([\w$]+)\s*[:=]|([\w$~]+)\s*(?:<[^(]*>)?\s*\(")


def function_name(first_line):
    found = FUNCTION_NAME.search(first_line)
    return (found.group(1) or found.group(2)) if found else first_line

def source_files():
    """(path, reader of long functions) for every file checked."""
    for folder, _, names in sorted(os.walk(SOURCE)):
        for name in sorted(names):
            if name.endswith((".cpp", ".hpp")) and not GENERATED.search(name):
                yield os.path.join(folder, name), long_functions
    for folder, _, names in sorted(os.walk(WEB_SOURCE)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, WEB_SOURCE).replace(os.sep, "/")
            if name.endswith((".ts", ".vue")) and not WEB_EXCLUDED.search(relative):
                yield path, long_typescript_functions


def main():
    files_only = "--files-only" in sys.argv[1:]
    problems = []
    used = set()
    for path, reader in source_files():
        relative = os.path.relpath(path, ROOT).replace(os.sep, "/")
        name = os.path.basename(path)
        with open(path, encoding="utf-8") as source:
            count = sum(1 for _ in source)
        if count > MAX_FILE_LINES:
            if name in ALLOWED:
                used.add(name)
            else:
                problems.append(f"{relative}: {count} lines (over {MAX_FILE_LINES})")
        if not files_only:
            for line, length, text in reader(path):
                entry = f"{name}:{function_name(text)}"
                if entry in ALLOWED:
                    used.add(entry)
                else:
                    problems.append(f"{relative}:{line}: function of {length} lines (over {MAX_FUNCTION_LINES}): {text}")
    # An entry that matches nothing any more goes, so that the list only shrinks.
    for entry in ALLOWED:
        if entry not in used and not (files_only and ":" in entry):
            problems.append(f"{entry}: on the allow-list but within the limits: remove the entry")
    for problem in sorted(problems):
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
