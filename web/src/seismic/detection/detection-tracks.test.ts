import { describe, expect, it } from "vitest";
import { loadDetectionProfiles } from "./detection-levels";
import { passesSignalGate, signalActive, StationTracks, TRACK_LIMIT } from "./detection-tracks";
import type { StationTrack } from "./detection-tracks";
import type { ReactionSample } from "./station-frames";

const T0 = 1_800_000_000_000;

function sample(id: string, intensity: number, observedAt: number, extra: Partial<ReactionSample> = {}): ReactionSample {
  return { id, longitude: 139.7, latitude: 35.7, intensity, observedAt, network: "wolfx", ...extra };
}

// Feeds one station a series of 1 Hz intensities; answers its track.
function feed(intensities: readonly number[], extra: Partial<ReactionSample> = {}, tracks = new StationTracks()): StationTrack {
  intensities.forEach((intensity, second) => {
    const at = T0 + second * 1000;
    tracks.update([sample("a", intensity, at, extra)], at);
  });
  return tracks.tracks.get("a")!;
}

const describeTrack = (track: StationTrack | undefined) =>
  track ? `held ${track.held} peak ${(track.peakAt - T0) / 1000} base ${track.baseline} src ${track.sourceBaseline} n ${track.history.length}` : "none";

describe("station tracks", () => {
  it.each([
    ["accepted", sample("a", 1, T0), "held 11 peak 0 base 1 src 1 n 1"],
    ["empty id", sample("", 1, T0), "none"],
    ["NaN intensity", sample("a", Number.NaN, T0), "none"],
    ["latitude beyond 90", sample("a", 1, T0, { latitude: 91 }), "none"],
    ["longitude beyond 180", sample("a", 1, T0, { longitude: -181 }), "none"],
    ["2,001 ms ahead", sample("a", 1, T0 + 2001), "none"],
    ["2,000 ms ahead", sample("a", 1, T0 + 2000), "held 11 peak 2 base 1 src 1 n 1"],
    ["30,001 ms old", sample("a", 1, T0 - 30_001), "none"],
    ["S-net", sample("a", 1, T0, { network: "S_net" }), "none"],
  ])("%s", (_, input, expected) => {
    const tracks = new StationTracks();
    tracks.update([input], T0);
    expect(describeTrack(tracks.tracks.get(input.id))).toBe(expected);
  });

  it("skips a sample not newer than the track and replaces it on a move or a gap over 10 s", () => {
    const tracks = new StationTracks();
    tracks.update([sample("a", 1, T0)], T0);
    expect(tracks.update([sample("a", 3, T0)], T0)).toHaveLength(0);
    tracks.update([sample("a", 0, T0 + 1000)], T0 + 1000);
    expect(tracks.tracks.get("a")!.history).toHaveLength(2);
    tracks.update([sample("a", 0, T0 + 2000, { longitude: 139.8 })], T0 + 2000);
    expect(tracks.tracks.get("a")!.history).toHaveLength(1);
    tracks.update([sample("a", 0, T0 + 12_001, { longitude: 139.8 })], T0 + 12_001);
    expect(describeTrack(tracks.tracks.get("a"))).toBe("held 8 peak 12.001 base 0 src 0 n 1");
  });

  it("keeps 24 entries over at most 10 s and the lower fifth of the earlier ones as baselines", () => {
    const tracks = new StationTracks();
    for (let i = 0; i < 40; i += 1) tracks.update([sample("a", i % 4 === 0 ? -2 : 0.5, T0 + i * 300)], T0 + i * 300);
    const track = tracks.tracks.get("a")!;
    expect(track.history).toHaveLength(24);
    expect(`${track.baseline} ${track.sourceBaseline}`).toBe("-2 -2");
    const spread = new StationTracks();
    for (let i = 0; i < 15; i += 1) spread.update([sample("a", i, T0 + i * 1000)], T0 + i * 1000);
    expect(spread.tracks.get("a")!.history.map((entry) => entry.intensity).join(",")).toBe("4,5,6,7,8,9,10,11,12,13,14");
  });

  it("freezes the baselines while the kernel state is above 1", () => {
    const tracks = new StationTracks();
    feed([-1, -1, -1], {}, tracks).state = 3;
    const track = feed([-1, -1, -1, 3, 4], {}, tracks);
    expect(`${track.baseline} ${track.sourceBaseline}`).toBe("-1.17 -1");
  });

  it("holds the peak for 10 s, except at a KMA station below state 4", () => {
    const falling = [3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    expect(describeTrack(feed(falling.slice(0, 6)))).toBe("held 17 peak 0 base -0.17 src 0 n 6");
    expect(describeTrack(feed(falling))).toBe("held 8 peak 0 base -0.17 src 0 n 11");
    expect(describeTrack(feed(falling.slice(0, 6), { network: "KMA" }))).toBe("held 8 peak 5 base -0.17 src 0 n 6");
  });

  it("ages out silent and lagging stations and the earliest arrivals beyond the limit", () => {
    const tracks = new StationTracks();
    tracks.update([sample("old", 0, T0 - 20_000)], T0);
    tracks.update([sample("quiet", 0, T0)], T0);
    tracks.update([sample("live", 0, T0 + 10_500)], T0 + 10_500);
    tracks.ageOut(T0 + 10_500);
    expect([...tracks.tracks.keys()].join(",")).toBe("live");

    const many = new StationTracks();
    const batch = Array.from({ length: TRACK_LIMIT }, (_, i) => sample(`s${i}`, 0, T0, { longitude: 130 + i / 1000 }));
    many.update(batch, T0);
    many.update([sample("late", 0, T0 + 1)], T0 + 1);
    many.ageOut(T0 + 1);
    expect(many.size).toBe(TRACK_LIMIT);
    expect(many.tracks.has("late")).toBe(true);
    expect(many.tracks.has("s0")).toBe(false);
  });

  it("takes profiles from the table for NIED networks", () => {
    const tracks = new StationTracks(loadDetectionProfiles([[139.7, 35.7, "110", "a"]]));
    tracks.update([sample("a", 0, T0, { network: "k_NET" }), sample("b", 0, T0, { network: "TREM" })], T0);
    expect(`${tracks.tracks.get("a")!.profile} ${tracks.tracks.get("b")!.profile}`).toBe("110 320");
  });
});

describe("signal gate", () => {
  const off = { smart: false, allowsDetection: () => false };
  const allow = { smart: true, allowsDetection: () => true };
  const block = { smart: true, allowsDetection: () => false };
  it.each([
    ["gain-1 network, quiet", [-1, -1], { network: "wolfx" }, off, true, false],
    ["TREM below the rise threshold", [-1, -1, -0.5], { network: "TREM" }, off, false, false],
    ["TREM at the rise threshold", [-1, -1, -0.375], { network: "TREM" }, off, true, true],
    ["KMA one high sample", [-1, -1, 0], { network: "KMA" }, off, false, true],
    ["KMA two high samples", [-1, -1, 0, 0], { network: "KMA" }, off, true, true],
    ["KMA two samples under −1", [-3, -3, -1.5, -1.5], { network: "KMA" }, off, false, false],
    ["KMA, selector allows", [-1, -1, 0], { network: "KMA" }, allow, true, true],
    ["KMA, selector blocks", [-1, -1, 0, 0], { network: "KMA" }, block, false, false],
  ])("%s", (_, intensities, extra, context, gate, active) => {
    const track = feed(intensities, extra);
    expect(`${passesSignalGate(track, context)} ${signalActive(track, context)}`).toBe(`${gate} ${active}`);
  });

  it("lets a reacting station through whatever its signal", () => {
    const track = feed([-1, -1, -1], { network: "TREM" });
    track.state = 4;
    expect(passesSignalGate(track, off)).toBe(true);
  });

  it("does not pair KMA samples more than 2.5 s apart", () => {
    const tracks = new StationTracks();
    for (const [second, intensity] of [[0, -1], [1, -1], [2, 0], [5, 0]] as const) {
      tracks.update([sample("a", intensity, T0 + second * 1000, { network: "KMA" })], T0 + second * 1000);
    }
    expect(passesSignalGate(tracks.tracks.get("a")!, off)).toBe(false);
  });
});
