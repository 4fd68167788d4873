import { describe, expect, it } from "vitest";
import { INVALID_TSUNAMI_ISSUE_TIME, tsunamiSignalBits, tsunamiStartSignal } from "./tsunami-start-signal";

const F = "1111000110010010";
const MARKER = "1000110100110100";

function samplesOf(wav: Uint8Array): Int16Array {
  const view = new DataView(wav.buffer, wav.byteOffset + 44);
  const out = new Int16Array(view.byteLength / 2);
  for (let i = 0; i < out.length; i++) out[i] = view.getInt16(i * 2, true);
  return out;
}

// Power of one frequency over a window (Goertzel).
function power(samples: Int16Array, start: number, length: number, hz: number): number {
  const coefficient = 2 * Math.cos((2 * Math.PI * hz) / 24_000);
  let previous = 0;
  let beforePrevious = 0;
  for (let i = start; i < start + length; i++) {
    const next = samples[i]! + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = next;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

function decode(wav: Uint8Array): string {
  const samples = samplesOf(wav);
  let bits = "";
  for (let start = 0; start < samples.length; start += 400) {
    bits += power(samples, start, 400, 1_024) > power(samples, start, 400, 640) ? "1" : "0";
  }
  return bits;
}

describe("tsunami start signal", () => {
  // 2026-12-14 16:33 JST: day 14, December (28), hour 16 (code 8), year 2026 (22).
  const ISSUED = "2026-12-14T16:33:00+09:00";
  const BLOCK = F + MARKER + F + "010" + "01110" + "0" + "00111" + "00" + F + "011" + "00010" + "0" + "01101" + "00";

  it("is a 24 kHz mono 16-bit WAV of exactly 310,444 bytes", () => {
    const wav = tsunamiStartSignal(ISSUED);
    expect(wav.byteLength).toBe(310_444);
    const view = new DataView(wav.buffer);
    const ascii = (offset: number) => String.fromCharCode(...wav.slice(offset, offset + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([
      310_436, 16, 1, 1,
    ]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([
      24_000, 48_000, 2, 16,
    ]);
    expect(view.getUint32(40, true)).toBe(310_400);
  });

  it("opens with 400 samples of a 1,024 Hz tone at amplitude 16,000", () => {
    const samples = samplesOf(tsunamiStartSignal(ISSUED));
    let error = 0;
    for (let i = 0; i < 400; i++) error = Math.max(error, Math.abs(samples[i]! - 16_000 * Math.sin((2 * Math.PI * 1_024 * i) / 24_000)));
    expect(error).toBeLessThanOrEqual(1);
  });

  it("keeps the phase across bit boundaries", () => {
    const samples = samplesOf(tsunamiStartSignal(ISSUED));
    // Bits 2 and 3 are "1" then "0": the step at the boundary is no larger than a 1,024 Hz step.
    const largest = Math.ceil(16_000 * 2 * Math.sin((Math.PI * 1_024) / 24_000)) + 1;
    let step = 0;
    for (let i = 1; i < samples.length; i++) step = Math.max(step, Math.abs(samples[i]! - samples[i - 1]!));
    expect(step).toBeLessThanOrEqual(largest);
  });

  it("carries the bit string written by hand", () => {
    const expected = "1100" + BLOCK.repeat(4);
    expect(tsunamiSignalBits(ISSUED)).toBe(expected);
    expect(decode(tsunamiStartSignal(ISSUED))).toBe(expected);
  });

  it("carries the next day in blocks 2 and 4 at 23:55 JST", () => {
    const bits = tsunamiSignalBits("2026-12-14T23:55:00+09:00");
    const blocks = [0, 1, 2, 3].map((index) => bits.slice(4 + index * 96, 4 + (index + 1) * 96));
    const dayAt = 16 + 16 + 16 + 3;
    const hourAt = dayAt + 5 + 1 + 5 + 2 + 16 + 3;
    const read = (block: string) => ({
      day: block.slice(dayAt, dayAt + 5),
      dayShifted: block[dayAt + 5],
      hour: block.slice(hourAt, hourAt + 5),
      hourShifted: block[hourAt + 5],
    });
    // Day 14 "01110", day 15 "11110"; hour 23 (code 15) "11110", hour 0 (code 24) "00011".
    expect(read(blocks[0]!)).toEqual({ day: "01110", dayShifted: "0", hour: "11110", hourShifted: "0" });
    expect(read(blocks[1]!)).toEqual({ day: "11110", dayShifted: "1", hour: "00011", hourShifted: "1" });
    expect(blocks[2]).toBe(blocks[0]);
    expect(blocks[3]).toBe(blocks[1]);
  });

  it("shifts back across a month and a year just after midnight", () => {
    const bits = tsunamiSignalBits("2027-01-01T00:05:00+09:00");
    const second = bits.slice(4 + 96, 4 + 192);
    const dayAt = 51;
    expect(second.slice(dayAt, dayAt + 6)).toBe("111111"); // day 31, shifted
    const hourAt = dayAt + 5 + 1 + 5 + 2 + 16 + 3;
    // Hour 23 of the day before (code 15), shifted: the year differs too.
    expect(second.slice(hourAt, hourAt + 6)).toBe("111101");
    // Month and year stay those of the issue time: January (17), 2027 (23).
    expect(second.slice(dayAt + 6, dayAt + 11)).toBe("10001");
    expect(second.slice(hourAt + 6, hourAt + 11)).toBe("11101");
  });

  it.each(["x", "", Number.NaN])("refuses the issue time %j", (value) => {
    expect(() => tsunamiStartSignal(value as string)).toThrow(INVALID_TSUNAMI_ISSUE_TIME);
  });
});
