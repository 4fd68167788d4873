#!/usr/bin/python3
"""Synthesises the alert sounds of the program (web/sounds).

Every cue has its own pitch contour and rhythm, built from sine partials with
5 ms fades at every edge and a peak at or below -1 dBFS. The WAV files are
16-bit PCM written here; the Ogg Vorbis file is encoded by oggenc with a fixed
stream serial and the MP3 files by lame, so a run with the same encoder
versions reproduces every file byte for byte.

The quick start's spoken guidance (web/public/audio/onboarding) is synthetic
speech of our own lines: espeak-ng's Mandarin voice writes each line as WAV and
lame encodes it like the other MP3 files.

The rain lens's loop (web/public/audio/rain-loop.wav) is seeded noise shaped
into a soft hiss with scattered droplet ticks, its ends crossfaded so that it
loops without a seam.

Usage: generate.py [--out DIR] [--onboarding-out DIR] [--audio-out DIR]
       (defaults: web/sounds, web/public/audio/onboarding and web/public/audio
       of this checkout)
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

SAMPLE_RATE = 48_000
FADE_SECONDS = 0.005
# Peak of every file: -1.5 dBFS for PCM; the lossy files leave more room
# because their decoded waveform overshoots the input a little.
PCM_PEAK_DBFS = -1.5
LOSSY_PEAK_DBFS = -3.0
OGG_SERIAL = 20_241_215
OGG_QUALITY = "5"
MP3_BITRATE = "128"


def _time(seconds):
    return np.arange(int(round(seconds * SAMPLE_RATE)), dtype=np.float64) / SAMPLE_RATE


def _fade(signal):
    length = min(int(FADE_SECONDS * SAMPLE_RATE), len(signal) // 2)
    if length > 0:
        ramp = np.linspace(0.0, 1.0, length, endpoint=False)
        signal[:length] *= ramp
        signal[len(signal) - length:] *= ramp[::-1]
    return signal


def tone(seconds, start_hz, end_hz=None, partials=((1.0, 1.0),), decay=0.0, vibrato=(0.0, 0.0)):
    """A note gliding exponentially from start_hz to end_hz, with harmonic
    partials (multiple, weight), an exponential decay (per second) and an
    optional vibrato (rate Hz, depth as a frequency ratio)."""
    t = _time(seconds)
    end_hz = start_hz if end_hz is None else end_hz
    frequency = start_hz * (end_hz / start_hz) ** (t / seconds)
    if vibrato[1] > 0:
        frequency = frequency * (1.0 + vibrato[1] * np.sin(2 * np.pi * vibrato[0] * t))
    phase = 2 * np.pi * np.cumsum(frequency) / SAMPLE_RATE
    signal = np.zeros_like(t)
    for multiple, weight in partials:
        signal += weight * np.sin(multiple * phase)
    if decay > 0:
        signal *= np.exp(-decay * t)
    return _fade(signal)


def silence(seconds):
    return np.zeros(int(round(seconds * SAMPLE_RATE)))


def sequence(*parts):
    return np.concatenate(parts)


BELL = ((1.0, 1.0), (2.0, 0.35), (3.01, 0.12))
BRIGHT = ((1.0, 1.0), (3.0, 0.3), (5.0, 0.12))
SOFT = ((1.0, 1.0), (2.0, 0.15))
MARIMBA = ((1.0, 1.0), (4.0, 0.25))


def eew_new():
    # Three rising chimes, a pause, and the top chime again.
    notes = [tone(0.26, hz, partials=BELL, decay=4.0) for hz in (880.0, 1174.7, 1480.0)]
    return sequence(notes[0], notes[1], notes[2], silence(0.1), tone(0.5, 1480.0, partials=BELL, decay=5.0))


def eew_alert():
    # An urgent two-tone alarm: alternating high pulses, eight in all.
    pulses = []
    for index in range(8):
        hz = 1280.0 if index % 2 == 0 else 960.0
        pulses += [tone(0.15, hz, partials=BRIGHT), silence(0.05)]
    return sequence(*pulses)


def eew_update():
    # Two short level beeps.
    beep = tone(0.12, 1046.5, partials=SOFT)
    return sequence(beep, silence(0.08), beep)


def eew_final():
    # Three falling notes that settle.
    return sequence(*(tone(0.3, hz, partials=BELL, decay=3.0) for hz in (1318.5, 1046.5, 784.0)))


def eew_cancel():
    # A low falling glide.
    return tone(0.8, 660.0, 330.0, partials=SOFT, decay=1.5)


def hyp_new():
    # A single soft bell with a slow decay.
    return tone(1.0, 1568.0, partials=((1.0, 1.0), (2.76, 0.3), (5.4, 0.1)), decay=4.5)


def catalogue_update():
    # An upward marimba arpeggio.
    notes = [tone(0.22, hz, partials=MARIMBA, decay=9.0) for hz in (523.3, 659.3, 784.0)]
    return sequence(*notes, tone(0.5, 1046.5, partials=MARIMBA, decay=6.0))


def weather_alert():
    # Two soft descending bell pairs, calmer than the earthquake cues.
    pair = [tone(0.28, hz, partials=BELL, decay=4.5) for hz in (987.8, 740.0)]
    return sequence(*pair, silence(0.12), *pair)


def shindo(level):
    # One, two or three blips, higher and quicker with the band.
    hz = (600.0, 760.0, 920.0)[level]
    blip = tone(0.1, hz, partials=SOFT, decay=6.0, vibrato=(0.0, 0.0) if level < 2 else (30.0, 0.01))
    parts = []
    for _ in range(level + 1):
        parts += [blip, silence(0.06)]
    return sequence(*parts[:-1])


def pga(level):
    # One or two rising chirps.
    chirp = tone(0.24, 500.0 * level, 900.0 * level, partials=SOFT)
    return chirp if level == 1 else sequence(chirp, silence(0.06), chirp)


def pulse(level):
    # A short pluck whose pitch and glide rise with the level.
    start = 440.0 * 2 ** ((level - 1) / 4)
    return tone(0.22, start, start * (1.0 + 0.04 * level), partials=MARIMBA, decay=7.0)


def intensity_flash():
    # A quick marimba run up to a held top note.
    notes = [tone(0.12, hz, partials=MARIMBA, decay=10.0) for hz in (587.3, 740.0, 880.0)]
    return sequence(*notes, tone(0.45, 1174.7, partials=MARIMBA, decay=5.0))


def hypocentre_report():
    # Two bell notes a fifth apart, then the octave.
    return sequence(
        tone(0.25, 659.3, partials=BELL, decay=5.0),
        tone(0.25, 987.8, partials=BELL, decay=5.0),
        tone(0.5, 1318.5, partials=BELL, decay=4.0),
    )


def intelligence_start():
    # A soft rising bell pair: a question has been sent.
    return sequence(tone(0.16, 784.0, partials=BELL, decay=9.0), tone(0.34, 1174.7, partials=BELL, decay=6.0))


def information_cancelled():
    # A low marimba pair that falls a fourth.
    return sequence(tone(0.28, 523.3, partials=MARIMBA, decay=6.0), tone(0.5, 392.0, partials=MARIMBA, decay=4.0))


def tsunami_observation():
    # A slow swell: up and down like a passing wave.
    return sequence(tone(0.45, 392.0, 587.3, partials=SOFT), tone(0.55, 587.3, 349.2, partials=SOFT, decay=1.0))


# The pitch of a tsunami level, 0 (none) to 4 (major warning).
TSUNAMI_LEVEL_HZ = (330.0, 440.0, 554.4, 740.0, 987.8)


def tsunami_raised(level):
    # One rising step per level, ending on the level's pitch; urgent timbre from warning up.
    partials = BRIGHT if level >= 3 else SOFT
    parts = []
    for step in range(1, level + 1):
        parts += [tone(0.16, TSUNAMI_LEVEL_HZ[step], partials=partials), silence(0.05)]
    parts.append(tone(0.5 + 0.1 * level, TSUNAMI_LEVEL_HZ[level], partials=partials, vibrato=(6.0, 0.01 * level)))
    return sequence(*parts)


def tsunami_unchanged(level):
    # The level's pitch repeated once per level.
    partials = BRIGHT if level >= 3 else SOFT
    note = tone(0.2, TSUNAMI_LEVEL_HZ[level], partials=partials)
    parts = []
    for _ in range(level):
        parts += [note, silence(0.1)]
    return sequence(*parts[:-1])


def tsunami_lowered_off(level):
    # A glide down from the old level's pitch to the bottom, slower from higher levels.
    return tone(0.5 + 0.15 * level, TSUNAMI_LEVEL_HZ[level], TSUNAMI_LEVEL_HZ[0] * 0.8, partials=SOFT, decay=1.2)


def tsunami_lowered_to(level):
    # Two falling steps that settle on the new level's pitch.
    top = TSUNAMI_LEVEL_HZ[4]
    return sequence(
        tone(0.18, top, partials=SOFT),
        tone(0.18, (top + TSUNAMI_LEVEL_HZ[level]) / 2, partials=SOFT),
        tone(0.5, TSUNAMI_LEVEL_HZ[level], partials=SOFT, decay=2.0),
    )


def tsunami_added():
    # A bright call: three quick rising notes, twice.
    call = [tone(0.12, hz, partials=BRIGHT) for hz in (659.3, 880.0, 1174.7)]
    return sequence(*call, silence(0.12), *call)


def tsunami_update():
    # Two soft level bells.
    note = tone(0.3, 784.0, partials=BELL, decay=4.0)
    return sequence(note, silence(0.08), note)


def normalise(signal, peak_dbfs):
    peak = np.max(np.abs(signal))
    return signal * (10 ** (peak_dbfs / 20) / peak)


def pcm16(signal):
    return np.clip(np.round(signal * 32767.0), -32768, 32767).astype("<i2").tobytes()


# File name -> synthesiser. The format follows the extension.
SOUNDS = {
    "EEW预报.ogg": eew_new,
    "EEW警报.mp3": eew_alert,
    "更新报.wav": eew_update,
    "最终报.wav": eew_final,
    "取消报.wav": eew_cancel,
    "sumning_1.wav": hyp_new,
    "地震情报.mp3": catalogue_update,
    "气象预警更新.mp3": weather_alert,
    "Shindo0.wav": lambda: shindo(0),
    "Shindo1.wav": lambda: shindo(1),
    "Shindo2.wav": lambda: shindo(2),
    "PGA1.wav": lambda: pga(1),
    "PGA2.wav": lambda: pga(2),
    **{f"Z{level}.wav": (lambda level=level: pulse(level)) for level in range(1, 7)},
    "震度速报.mp3": intensity_flash,
    "VXSE52.mp3": hypocentre_report,
    "VXSE5C.mp3": information_cancelled,
    "VTSE5.mp3": tsunami_observation,
    **{f"tsa0{level}.mp3": (lambda level=level: tsunami_raised(level)) for level in range(1, 5)},
    **{f"tsa1{level}.mp3": (lambda level=level: tsunami_unchanged(level)) for level in range(2, 5)},
    **{f"tsa2{level}.mp3": (lambda level=level: tsunami_lowered_off(level)) for level in range(1, 5)},
    **{f"tsa3{level}.mp3": (lambda level=level: tsunami_lowered_to(level)) for level in range(2, 4)},
    "海啸追加.mp3": tsunami_added,
    "海啸信息更新.mp3": tsunami_update,
    "intelligence_start.wav": intelligence_start,
}


def write_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(pcm16(samples))


def encode(name, samples, out_dir, work_dir):
    target = os.path.join(out_dir, name)
    extension = os.path.splitext(name)[1]
    if extension == ".wav":
        write_wav(target, normalise(samples, PCM_PEAK_DBFS))
        return
    source = os.path.join(work_dir, "source.wav")
    write_wav(source, normalise(samples, LOSSY_PEAK_DBFS))
    if extension == ".ogg":
        command = ["oggenc", "--quiet", "--serial", str(OGG_SERIAL), "--quality", OGG_QUALITY, "-o", target, source]
    elif extension == ".mp3":
        command = ["lame", "--silent", "--nohist", "-m", "m", "--cbr", "-b", MP3_BITRATE, source, target]
    else:
        raise ValueError(f"unknown sound format: {name}")
    subprocess.run(command, check=True)


def generate(out_dir):
    for tool in ("oggenc", "lame"):
        if shutil.which(tool) is None:
            raise RuntimeError(f"{tool} is not installed")
    os.makedirs(out_dir, exist_ok=True)
    durations = {}
    with tempfile.TemporaryDirectory() as work_dir:
        for name, synthesise in SOUNDS.items():
            samples = synthesise()
            encode(name, samples, out_dir, work_dir)
            durations[name] = round(len(samples) / SAMPLE_RATE, 4)
    with open(os.path.join(out_dir, "durations.json"), "w", encoding="utf-8") as out:
        json.dump(durations, out, ensure_ascii=False, indent=2, sort_keys=True)
        out.write("\n")


RAIN_LOOP_NAME = "rain-loop.wav"
RAIN_LOOP_SECONDS = 6.0
RAIN_LOOP_SEED = 20_260_615


def _one_pole(signal, keep):
    """A one-pole low-pass filter (keep = feedback, 0..1)."""
    out = np.empty_like(signal)
    state = 0.0
    for i, value in enumerate(signal):
        state = keep * state + (1.0 - keep) * value
        out[i] = state
    return out


def rain_loop():
    rng = np.random.default_rng(RAIN_LOOP_SEED)
    fade = int(0.5 * SAMPLE_RATE)
    length = int(RAIN_LOOP_SECONDS * SAMPLE_RATE)
    total = length + fade
    white = rng.random(total) * 2.0 - 1.0
    # A hiss: white noise minus its slow part, softened above.
    low = _one_pole(white, 0.985)
    hiss = _one_pole(white - low, 0.55)
    # A slow swell so the rain breathes.
    t = np.arange(total) / SAMPLE_RATE
    swell = 0.82 + 0.18 * np.sin(2 * np.pi * t / RAIN_LOOP_SECONDS * 2 + 0.7)
    signal = hiss * swell * 0.6
    # Droplets: short decaying partials at scattered pitches.
    drops = rng.random((int(RAIN_LOOP_SECONDS * 55), 3))
    for start_share, pitch_share, loud_share in drops:
        start = int(start_share * length)
        seconds = 0.012 + 0.02 * loud_share
        n = int(seconds * SAMPLE_RATE)
        dt = np.arange(n) / SAMPLE_RATE
        hz = 1800 + 4200 * pitch_share
        tick = np.sin(2 * np.pi * hz * dt * (1 - 0.25 * dt / seconds)) * np.exp(-dt / (seconds / 5))
        signal[start : start + n] += tick * (0.08 + 0.22 * loud_share)
    # Crossfade the tail into the head: the loop point has no seam.
    ramp = np.linspace(0.0, 1.0, fade)
    looped = signal[:length].copy()
    looped[:fade] = signal[length:] * (1 - ramp) + signal[:fade] * ramp
    return looped


def generate_rain_loop(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    write_wav(os.path.join(out_dir, RAIN_LOOP_NAME), normalise(rain_loop(), -6.0))


# One line per quick-start step, then the completion page's.
ONBOARDING_LINES = {
    "setup-1.mp3": "欢迎使用雀维天气。先选择您所在的地区和界面语言。",
    "setup-2.mp3": "设置您的位置，登录账号可以同步设置，也可以先跳过。",
    "setup-3.mp3": "选择地图与预警的显示方式，每一项都会立即保存。",
    "setup-4.mp3": "如果局域网里有地震台站，可以在这里查找并连接。",
    "setup-5.mp3": "最后，挑一个喜欢的主题，决定是否开启应用声音。",
    "setup-final.mp3": "一切就绪。点击进入雀维天气，我们带您认识主界面。",
}
ESPEAK_VOICE = "cmn"
ESPEAK_SPEED = "150"


def generate_onboarding(out_dir):
    for tool in ("espeak-ng", "lame"):
        if shutil.which(tool) is None:
            raise RuntimeError(f"{tool} is not installed")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work_dir:
        for name, line in ONBOARDING_LINES.items():
            source = os.path.join(work_dir, "speech.wav")
            subprocess.run(["espeak-ng", "-v", ESPEAK_VOICE, "-s", ESPEAK_SPEED, "-w", source, line], check=True)
            target = os.path.join(out_dir, name)
            subprocess.run(["lame", "--silent", "--nohist", "-m", "m", "--cbr", "-b", "64", source, target], check=True)


def main():
    default_onboarding = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "public", "audio", "onboarding")
    default_out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "sounds")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default_out)
    parser.add_argument("--onboarding-out", default=default_onboarding)
    parser.add_argument("--audio-out", default=os.path.dirname(default_onboarding))
    arguments = parser.parse_args()
    generate(os.path.normpath(arguments.out))
    generate_rain_loop(os.path.normpath(arguments.audio_out))
    generate_onboarding(os.path.normpath(arguments.onboarding_out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
