import { describe, expect, it } from "vitest";
import { audioMimeType, base64OfBytes, encodePcmSamples, INVALID_AUDIO_RATE, nativeSampleRate } from "./app-audio";

const int16s = (bytes: Uint8Array) => Array.from(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2));

describe("native PCM", () => {
  it("scales negative samples by 32,768 and positive ones by 32,767, non-finite to 0", () => {
    const samples = Float32Array.from([-1, -0.25, 0, 0.25, 1, Number.NaN]);
    expect(int16s(encodePcmSamples([samples], 0, 1))).toEqual([-32768, -8192, 0, 8192, 32767, 0]);
  });

  it("bakes the volume in, clamps it and the samples, and interleaves from the start frame", () => {
    const left = Float32Array.from([1, 0.5, 2, Number.POSITIVE_INFINITY]);
    const right = Float32Array.from([-1, -0.5, -2, -0.5]);
    expect(int16s(encodePcmSamples([left, right], 1, 0.5))).toEqual([8192, -8192, 32767, -32768, 0, -8192]);
    expect(int16s(encodePcmSamples([left], 0, 3))).toEqual([32767, 16384, 32767, 0]);
  });

  it("sends the decoded rate times the playback rate, within 8,000–192,000 Hz", () => {
    expect(nativeSampleRate(48_000, 1)).toBe(48_000);
    expect(nativeSampleRate(48_000, 0.5)).toBe(24_000);
    expect(nativeSampleRate(48_000, 8_000 / 48_000)).toBe(8_000);
    expect(() => nativeSampleRate(48_000, 7_999 / 48_000)).toThrow(INVALID_AUDIO_RATE);
    expect(() => nativeSampleRate(48_000, 4.01)).toThrow(INVALID_AUDIO_RATE);
    expect(() => nativeSampleRate(48_000, Number.NaN)).toThrow(INVALID_AUDIO_RATE);
  });

  it("encodes Base64 across its 8 KiB slices", () => {
    const bytes = Uint8Array.from({ length: 20_000 }, (_unused, i) => (i * 7) & 0xff);
    expect(base64OfBytes(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("sound types", () => {
  it.each([
    ["/assets/EEW预报-abc12345.ogg", "audio/ogg"],
    ["/assets/EEW警报-abc12345.mp3?x=1", "audio/mpeg"],
    ["/assets/%E5%8F%96.WAV#t", "audio/wav"],
    ["/assets/unknown", "application/octet-stream"],
  ])("%s is %s", (url, type) => expect(audioMimeType(url)).toBe(type));
});
