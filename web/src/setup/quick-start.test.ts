import { describe, expect, it } from "vitest";
import type { AppAudio } from "@/eew/app-audio";
import { createGuidanceVoice, readTypedCoordinate, voiceUrl, voiceVolume } from "./quick-start";
import { findRegion, regionDisplayName, searchRegions, SETUP_REGIONS } from "./regions";

describe("the quick start", () => {
  it.each([
    [50, 0.7],
    [10, 0.28],
    [0, 0.28],
    [100, 1],
    [71.4, 0.9996],
  ])("plays the guidance at global volume %d as %d", (global, volume) => {
    expect(Math.round(voiceVolume(global) * 10_000) / 10_000).toBe(volume);
  });

  it("names one voice file per step and one for the completion page", () => {
    expect([0, 1, 4, 5].map(voiceUrl)).toEqual([
      "/audio/onboarding/setup-1.mp3",
      "/audio/onboarding/setup-2.mp3",
      "/audio/onboarding/setup-5.mp3",
      "/audio/onboarding/setup-final.mp3",
    ]);
  });

  it("silences the playing line before the next, lets it go once it ends, and plays none with sound off", async () => {
    const made: Array<{ url: string; volume: number; released: boolean; audio: AppAudio }> = [];
    const voice = createGuidanceVoice((url) => {
      const entry = { url, volume: 1, released: false } as (typeof made)[number];
      entry.audio = {
        onended: null,
        onerror: null,
        set volume(value: number) {
          entry.volume = value;
        },
        play: () => (url.endsWith("setup-3.mp3") ? Promise.reject(new Error("not allowed")) : Promise.resolve()),
        pause: () => {
          throw new Error("a line is never paused part-way");
        },
        removeAttribute: () => (entry.released = true),
      } as unknown as AppAudio;
      made.push(entry);
      return entry.audio;
    });
    voice.play(1, 50, true);
    voice.play(2, 10, true);
    expect(made.map(({ url, volume, released }) => [url, volume, released])).toEqual([
      ["/audio/onboarding/setup-2.mp3", 0, false],
      ["/audio/onboarding/setup-3.mp3", 0.28, false],
    ]);
    made[0]!.audio.onended?.(new Event("ended"));
    expect(made[0]!.released).toBe(true);
    expect(voice.play(3, 50, false)).toBeNull();
    // The cut-off line whose start failed is let go at once.
    await Promise.resolve();
    await Promise.resolve();
    expect(made[1]).toMatchObject({ volume: 0, released: true });
  });

  it.each([
    ["116.4", "39.9", { longitude: 116.4, latitude: 39.9 }],
    ["-180", "-90", { longitude: -180, latitude: -90 }],
    ["139.7", "91", null],
    ["180.01", "0", null],
    ["1e2", "0", null],
    ["", "0", null],
    ["abc", "0", null],
  ])("reads typed longitude %s latitude %s", (longitude, latitude, expected) => {
    expect(readTypedCoordinate(longitude, latitude)).toEqual(expected);
  });
});

describe("the quick start's regions", () => {
  it("holds 197 regions in seven groups", () => {
    const counts = ["china", "asia", "africa", "europe", "northAmerica", "southAmerica", "oceania"].map(
      (group) => SETUP_REGIONS.filter((region) => region.group === group).length,
    );
    expect(counts).toEqual([4, 47, 54, 43, 23, 12, 14]);
    expect(SETUP_REGIONS.map((region) => region.name).slice(0, 4)).toEqual(["中国大陆", "香港特别行政区", "澳门特别行政区", "台湾省"]);
  });

  it.each([
    ["jp", ["JP"]],
    ["JP", ["JP"]],
    ["日本", ["JP"]],
    ["japan", ["JP"]],
    ["zzz", []],
  ])("finds %s", (query, codes) => {
    const shown = (region: { code: string; name: string }) => (region.code === "JP" ? "Japan" : region.name);
    expect(searchRegions(query, shown as never).flatMap((section) => section.regions.map((region) => region.code))).toEqual(codes);
  });

  it("names regions in the current language", () => {
    const translate = (key: string) => `<${key}>`;
    const japan = findRegion("JP")!;
    expect(regionDisplayName(japan, "zh-CN", translate as never)).toBe("日本");
    expect(regionDisplayName(findRegion("HK")!, "en", translate as never)).toBe("<setup.hongKong>");
    expect(regionDisplayName(japan, "en", translate as never)).toBe("Japan");
    expect(regionDisplayName(japan, "ja", translate as never)).toBe("日本");
  });
});
