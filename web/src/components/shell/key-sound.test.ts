import { describe, expect, it } from "vitest";
import { KEY_SOUND_FRAMES, KEY_SOUND_SAMPLE_RATE, encodePcm16, keySoundTarget, renderKeyTick } from "./key-sound";

describe("renderKeyTick", () => {
  const samples = renderKeyTick();
  const peakIn = (fromMs: number, toMs: number) => {
    let peak = 0;
    for (let i = Math.round((fromMs * KEY_SOUND_SAMPLE_RATE) / 1000); i < Math.round((toMs * KEY_SOUND_SAMPLE_RATE) / 1000); i++) {
      peak = Math.max(peak, Math.abs(samples[i]!));
    }
    return peak;
  };
  // Zero crossings per millisecond give the frequency.
  const frequencyNear = (fromMs: number, toMs: number) => {
    let crossings = 0;
    for (let i = Math.round((fromMs * 48)); i < Math.round(toMs * 48); i++) {
      if (Math.sign(samples[i]!) !== Math.sign(samples[i + 1]!)) crossings++;
    }
    return (crossings / 2) * (1000 / (toMs - fromMs));
  };

  it("is 50 ms at 48 kHz, peaks at 0.12 after the attack and dies away by 45 ms", () => {
    expect(samples.length).toBe(KEY_SOUND_FRAMES);
    expect(peakIn(0, 1)).toBeLessThan(0.05);
    expect(peakIn(2, 5)).toBeGreaterThan(0.1);
    expect(peakIn(2, 5)).toBeLessThanOrEqual(0.12);
    expect(peakIn(44, 50)).toBeLessThan(0.0002);
  });

  it("falls from 880 Hz to 580 Hz", () => {
    expect(frequencyNear(1, 11)).toBeGreaterThan(780);
    expect(frequencyNear(36, 44)).toBeGreaterThan(540);
    expect(frequencyNear(36, 44)).toBeLessThan(620);
  });

  it("encodes little-endian 16-bit samples scaled by the volume", () => {
    const bytes = atob(encodePcm16(new Float32Array([0.5, -1, 2]), 0.5));
    const words = [0, 2, 4].map((i) => new DataView(Uint8Array.from(bytes, (c) => c.charCodeAt(0)).buffer).getInt16(i, true));
    expect(words).toEqual([Math.round(0.25 * 0x7fff), Math.round(-0.5 * 0x7fff), 0x7fff]);
  });
});

describe("keySoundTarget", () => {
  it.each([
    ['<button id="t">a</button>', true],
    ['<button disabled><span id="t">a</span></button>', false],
    ['<a href="#/x"><span id="t">a</span></a>', true],
    ['<a id="t">no address</a>', false],
    ['<input id="t" type="checkbox">', true],
    ['<input id="t" type="text">', false],
    ['<div role="switch" aria-disabled="true"><i id="t"></i></div>', false],
    ['<div role="tab"><i id="t"></i></div>', true],
    ['<p id="t">text</p>', false],
  ])("%s sounds: %s", (html, sounds) => {
    document.body.innerHTML = html;
    expect(keySoundTarget(document.getElementById("t")) !== null).toBe(sounds);
  });
});
