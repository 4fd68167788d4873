import { afterEach, describe, expect, it, vi } from "vitest";

import { convertIntensity } from "./intensity-scales";
import {
  intensityIconOf,
  intensityMapIcons,
  registerIntensityIcons,
  stationCsisIcon,
  stationIntensityIcon,
} from "./intensity-icons";

function svgOf(url: string): string {
  return decodeURIComponent(url.slice(url.indexOf(",") + 1));
}

describe("intensity icons", () => {
  it("draws ten shindo icons 64 × 71 and twelve csis icons 64 × 70.25 in the palette colours", () => {
    const icons = intensityMapIcons();
    expect(icons.map((icon) => icon.id)).toEqual([
      ...["0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"].map((c) => `shindo-${c}`),
      ...Array.from({ length: 12 }, (_unused, i) => `csis-${i + 1}`),
    ]);
    const shindo5plus = icons.find((icon) => icon.id === "shindo-5+")!;
    expect([shindo5plus.width, shindo5plus.height]).toEqual([64, 71]);
    expect(svgOf(shindo5plus.url)).toContain('fill="#EF700F"');
    expect(svgOf(shindo5plus.url)).toContain('stroke-width="5"');
    const csis10 = icons.find((icon) => icon.id === "csis-10")!;
    expect([csis10.width, csis10.height]).toEqual([64, 70.25]);
    expect(svgOf(csis10.url)).toContain('fill="#7301AC"');
    expect(svgOf(csis10.url)).toContain(">10<");
  });

  it.each([
    [4.49, false, "shindo-4"],
    [0.2, false, null],
    [0.2, true, "shindo-0"],
    [-0.6, true, null],
    [null, true, null],
  ])("stationIntensityIcon(%s, showZero %s) → %s", (value, showZero, expected) => {
    expect(stationIntensityIcon(value, showZero)).toBe(expected);
  });

  it.each([
    [0.49, null],
    [0.5, "csis-1"],
    [7.5, "csis-8"],
    [14, "csis-12"],
    [Number.NaN, null],
  ])("stationCsisIcon(%s) → %s", (value, expected) => {
    expect(stationCsisIcon(value)).toBe(expected);
  });

  it("gives a card icon per JMA class and per level, shared by CSIS and MMI, else the grey one", () => {
    const jma = intensityIconOf(convertIntensity("6+", "jma", "jma"));
    const csis7 = intensityIconOf(convertIntensity("7", "csis", "csis"));
    const mmi7 = intensityIconOf(convertIntensity("Ⅶ", "mmi", "mmi"));
    const empty = intensityIconOf(null);
    expect(svgOf(jma)).toContain('width="256" height="256"');
    expect(svgOf(jma)).toContain('fill="#A00000"');
    expect(mmi7).toBe(csis7);
    expect(svgOf(csis7)).toContain('fill="#E69D1C"');
    expect(svgOf(empty)).toContain('fill="#5B6470"');
    expect(new Set([jma, csis7, empty]).size).toBe(3);
  });
});

describe("registering the icons on a map", () => {
  afterEach(() => vi.unstubAllGlobals());

  // An image that cannot be decoded and then fails to load.
  class BrokenImage extends EventTarget {
    complete = false;
    naturalWidth = 0;
    constructor(
      public width: number,
      public height: number,
    ) {
      super();
    }
    set src(_url: string) {
      setTimeout(() => this.dispatchEvent(new Event("error")), 0);
    }
    decode(): Promise<void> {
      return Promise.reject(new DOMException("cannot decode", "EncodingError"));
    }
  }

  it("fails with the image id when an icon cannot be loaded", async () => {
    vi.stubGlobal("Image", BrokenImage);
    const added: string[] = [];
    const map = { hasImage: (id: string) => id !== "shindo-0", addImage: (id: string) => added.push(id) };
    await expect(registerIntensityIcons(map)).rejects.toThrow("Failed to load shindo-0");
    expect(added).toEqual([]);
  });

  it("adds only the icons the map does not have", async () => {
    class GoodImage extends BrokenImage {
      override decode() {
        return Promise.resolve();
      }
    }
    vi.stubGlobal("Image", GoodImage);
    const added: string[] = [];
    const map = { hasImage: (id: string) => id.startsWith("csis-"), addImage: (id: string) => added.push(id) };
    await registerIntensityIcons(map);
    expect(added).toHaveLength(10);
    expect(added[0]).toBe("shindo-0");
  });
});
