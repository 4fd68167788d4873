#!/usr/bin/env python3
"""Compares the answers of every registered command between two builds of the
headless host (quorvel-ipc-host), fed the same calls from a fresh, offline home.

    scripts/compare-command-answers.py BEFORE_HOST AFTER_HOST [--show]

Every command is called from the main window with no arguments, from the
settings and the EEW test windows, and once more with the arguments listed in
CALLS below. Each host runs in its own temporary home with every service
address pointed at a closed port on 127.0.0.1. Answers are compared as text,
one per call id; values that change from run to run (memory sizes, clock
readings) are masked by command. Exits 1 when any answer differs.
"""

import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "src", "startup", "command_table.cpp")
ENDPOINTS = os.path.join(ROOT, "src", "support", "endpoints.json")
ANSWER_WAIT_SECONDS = 90
MAX_LINE_BYTES = 4 << 20

# Calls with arguments that reach each command's own work. Commands that end
# the run (quit, restart) are called last, on their own.
CALLS = {
    "dmdata_request": [{"action": "status"}, {"action": "no_such_action"}],
    "set_main_window_size": [{"size": {"width": 1280, "height": 800}}, {"size": [100, 100]}],
    "get_japan_site_amplification": [{"longitude": 139.7, "latitude": 35.7}, {"longitude": 500, "latitude": 0}],
    "get_global_site": [{"longitude": 139.7, "latitude": 35.7}],
    "get_jma_tsunami": [{"file": "../etc/passwd"}, {"file": "list.json"}],
    "get_jma_earthquake_file": [{"file": "list.json"}, {"file": "a/../../b.json"}],
    "get_eew_history": [{"provider": "japan", "path": "/x", "query": ""}, {"provider": "nope", "path": "", "query": ""}],
    "weather_setup_request": [{"action": "status"}, {"action": "bogus"}],
    "native_weather_request": [{"requestId": "w1", "provider": "open-meteo", "path": "/v1/forecast",
                                "query": {"latitude": "35"}}],
    "native_observation_request": [{"requestId": "o1", "url": "https://127.0.0.1:9/x"}],
    "intelligence_setup_request": [{"input": {"action": "status"}}, {}],
    "native_intelligence_request": [{"requestId": "i1", "body": {}, "channel": "__CHANNEL__:7"}],
    "cancel_local_request": [{"requestId": "nothing"}],
    "synthesize_cloud_tts": [{"request": {"id": "t1", "provider": "none", "language": "zh", "voice": "v",
                                          "text": "地震", "rate": 1}, "onEvent": "__CHANNEL__:8"}],
    "cancel_cloud_tts": [{"id": "t1"}],
    "play_app_audio": [{"id": "a1", "pcm": "AAAA", "sampleRate": 48000, "channels": 1, "onEvent": "__CHANNEL__:9"},
                       {"id": "a2", "pcm": "not base64!", "sampleRate": 0, "channels": 9, "onEvent": "__CHANNEL__:10"}],
    "stop_app_audio": [{"id": "a1"}],
    "subscribe_map_feeds": [{"request": {"sources": ["wolfx-eew"]}, "onUpdate": "__CHANNEL__:11"}],
    "acknowledge_map_feed": [{"subscriptionId": "none", "version": 1}],
    "renew_map_feed_subscription": [{"subscriptionId": "none"}],
    "unsubscribe_map_feeds": [{"subscriptionId": "none"}],
    "set_native_locale": [{"locale": "ja-JP"}, {"locale": "xx"}],
    "connect_station": [{"host": "127.0.0.1", "port": 9}],
    "export_preview_diagnostics": [{"data": {"a": 1}}],
    "append_debug_log": [{"source": "page", "level": "info", "message": "hello"}],
    "open_settings_window": [{"section": "general"}],
    "set_autostart_enabled": [{"enabled": False}],
    "set_lightweight_mode": [{"enabled": False, "appearance": "dark"}],
    "save_account_session_token": [{"token": "abc"}],
    "compute_srev_hyp": [{"stations": []}],
    "decode_qwr_miniseed": [{"bytes": []}],
}
LAST = ["clear_local_app_data", "restart_application", "quit_application"]

# Commands whose values change from run to run: numbers are masked.
VOLATILE = {"get_gq_station_snapshot", "self_detected_history", "get_app_memory_usage", "get_network_time", "sync_network_time", "get_map_feed_diagnostics",
            "get_background_mode_status", "get_station_reading"}

TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)")


def command_names():
    with open(TABLE, encoding="utf-8") as source:
        names = re.findall(r'^\s*\{"([a-z_0-9]+)", Mode::', source.read(), re.M)
    if len(names) != len(set(names)):
        sys.exit("a command is registered twice in " + TABLE)
    return names


def calls(names):
    lines = []
    for name in names:
        if name in LAST:
            continue
        for window in ("main", "settings", "eew-test"):
            lines.append({"window": window, "command": name})
        for args in CALLS.get(name, []):
            lines.append({"command": name, "args": args})
    for name in LAST:
        if name in names:
            lines.append({"command": name})
    for number, line in enumerate(lines, start=1):
        line["id"] = number
    return lines


def offline_endpoints(folder):
    with open(ENDPOINTS, encoding="utf-8") as source:
        builtin = json.load(source)
    offline = {}
    for key, entry in builtin.items():
        value = entry["value"]
        if (key.startswith("page-") and isinstance(value, list)) or key.startswith("opener-"):
            continue
        offline[key] = ["127.0.0.1:9"] if isinstance(value, list) else "https://127.0.0.1:9"
    path = os.path.join(folder, "offline-endpoints.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(offline, out)
    return path


# Elapsed times in the transfer library's error texts.
ELAPSED = re.compile(r"after \d+ ms")


def mask(value):
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (int, float)):
        return "#"
    if isinstance(value, str) and TIMESTAMP.fullmatch(value):
        return "#time"
    if isinstance(value, str):
        return ELAPSED.sub("after # ms", value)
    if isinstance(value, list):
        return [mask(item) for item in value]
    if isinstance(value, dict):
        return {key: mask(item) for key, item in value.items()}
    return value


def run_host(host, lines):
    """Runs one host on the calls; answers by id (text) and the other lines."""
    with tempfile.TemporaryDirectory(prefix="quorvel-compare-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   XDG_DOWNLOAD_DIR=os.path.join(home, "Downloads"), QUORVEL_ENDPOINTS=offline_endpoints(home))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        process = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env)
        answers, others = {}, []
        buffer = b""

        def take(chunk):
            nonlocal buffer
            buffer += chunk
            if len(buffer) > MAX_LINE_BYTES and b"\n" not in buffer:
                raise RuntimeError("an output line is over the size limit")
            *complete, buffer = buffer.split(b"\n")
            for raw in complete:
                if not raw.strip():
                    continue
                text = raw.decode("utf-8")
                record = json.loads(text)
                if "id" in record and "ok" in record:
                    answers[record["id"]] = text
                else:
                    others.append(text)

        # One call at a time, each waiting for its answer (two calls of one
        # command may race each other); the commands that end the run come last.
        ending = [line for line in lines if line["command"] in LAST]
        for group in ([line] for line in lines if line["command"] not in LAST):
            for line in group:
                process.stdin.write((json.dumps(line, ensure_ascii=False) + "\n").encode("utf-8"))
            process.stdin.flush()
            waiting = {line["id"] for line in group}
            deadline = time.monotonic() + ANSWER_WAIT_SECONDS
            while not waiting <= answers.keys() and time.monotonic() < deadline:
                ready, _, _ = select.select([process.stdout], [], [], 1)
                if ready:
                    chunk = os.read(process.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    take(chunk)
        for line in ending:
            process.stdin.write((json.dumps(line) + "\n").encode("utf-8"))
        process.stdin.close()
        deadline = time.monotonic() + ANSWER_WAIT_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], 1)
            if ready:
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                take(chunk)
        take(b"\n")
        try:
            code = process.wait(timeout=ANSWER_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
        return answers, others, code


def normalise(lines, answers):
    by_id = {line["id"]: line for line in lines}
    result = {}
    for number, text in answers.items():
        command = by_id[number]["command"]
        if command in VOLATILE:
            text = json.dumps(mask(json.loads(text)), ensure_ascii=False)
        result[number] = ELAPSED.sub("after # ms", text)
    return result


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before_host, after_host = sys.argv[1], sys.argv[2]
    show = "--show" in sys.argv[3:]
    names = command_names()
    lines = calls(names)
    before, before_other, before_code = run_host(before_host, lines)
    after, after_other, after_code = run_host(after_host, lines)
    before, after = normalise(lines, before), normalise(lines, after)
    differences = 0
    before_other = sorted(json.dumps(mask(json.loads(text)), ensure_ascii=False) for text in before_other)
    after_other = sorted(json.dumps(mask(json.loads(text)), ensure_ascii=False) for text in after_other)
    if before_other != after_other:
        differences += 1
        print("channel and event lines differ:\n  before: " + "\n          ".join(before_other) +
              "\n  after:  " + "\n          ".join(after_other))
    for line in lines:
        number = line["id"]
        if before.get(number) != after.get(number):
            differences += 1
            print(f"differs: {json.dumps(line, ensure_ascii=False)}\n  before: {before.get(number)}\n"
                  f"  after:  {after.get(number)}")
        elif show:
            print(f"same: {line['command']} -> {after.get(number)}")
    print(f"{len(names)} commands, {len(lines)} calls, {len(before)}/{len(after)} answers, "
          f"{len(before_other)}/{len(after_other)} channel and event lines, exit {before_code}/{after_code}, "
          f"{differences} answers differ")
    return 1 if differences or before_code != after_code else 0


if __name__ == "__main__":
    sys.exit(main())
