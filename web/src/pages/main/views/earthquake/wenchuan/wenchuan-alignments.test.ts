import { afterEach, describe, expect, it } from "vitest";
import { openQwrPackage, type QwrPackage } from "@/replay/qwr-package";
import { WENCHUAN_TEXTS } from "@/replay/qwr-wenchuan";
import { qwrFile } from "@/replay/testing/qwr-builder";
import {
  ALIGNMENT_STORAGE_KEY,
  ALIGNMENT_TEXTS,
  alignmentStart,
  envelopeBins,
  loadAlignmentIndex,
  pendingAlignmentFile,
  readAlignments,
  referenceRadius,
  revalidatePreviousAlignments,
  samplesPerBin,
  saveAlignments,
  validateAlignments,
  type Alignment,
  type AlignmentIndex,
} from "./wenchuan-alignments";
import { FIXTURE_MANIFEST, FIXTURE_ORIGIN, FIXTURE_T0, wenchuanFixture, wenchuanFixturePackage, type WenchuanFixture } from "./wenchuan-fixture";
import { WENCHUAN_ENVELOPE_TEXT, loadWenchuanScene } from "./wenchuan-scene";
import { wenchuanIntensity } from "@/replay/qwr-wenchuan";

afterEach(() => localStorage.clear());

async function packageOf(fixture: WenchuanFixture, withAlignment = true): Promise<QwrPackage> {
  return openQwrPackage(qwrFile(await wenchuanFixturePackage(fixture, withAlignment), "wenchuan.qwr"));
}

async function indexOf(fixture: WenchuanFixture): Promise<AlignmentIndex> {
  return (await loadAlignmentIndex(await packageOf(fixture)))!;
}

function pick(fixture: WenchuanFixture, extra: Partial<Alignment> = {}): Alignment {
  return {
    recordId: "rec-7-ud",
    stationId: "st-7",
    waveformHash: fixture.hashes.get("rec-7-ud")!,
    model: "iasp91",
    pickSeconds: 8,
    reason: "P 初动清晰",
    savedAt: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}

const file = (alignments: unknown[], manifestSha256 = FIXTURE_MANIFEST) => ({ version: 1, manifestSha256, alignments });

describe("bins of a record", () => {
  it.each([
    [0.005, 20],
    [0.01, 10],
    [0.02, 5],
  ])("dt %s s gives bins of %s samples", (dt, h) => expect(samplesPerBin(dt)).toBe(h));

  it.each([0.003, 0.3, 0, -0.01])("dt %s s cannot be binned", (dt) => expect(() => samplesPerBin(dt)).toThrow(ALIGNMENT_TEXTS.sampling));

  it("takes each whole bin's minimum and maximum and drops a partial last bin", () => {
    const samples = Float64Array.from([1, -2, 3, 0, 5, -1, 7]);
    expect([...envelopeBins(samples, 0.05)]).toEqual([-2, 1, 0, 3, -1, 5]);
  });

  it("reads 100 gal as intensity 4.94", () => expect(wenchuanIntensity(100).toFixed(2)).toBe("4.94"));
});

describe("validating alignments", () => {
  it.each<[string, (f: WenchuanFixture) => unknown]>([
    ["another scene version", (f) => file([pick(f)], "other")],
    ["version 2", (f) => ({ ...file([pick(f)]), version: 2 })],
    ["alignments not a list", () => ({ version: 1, manifestSha256: FIXTURE_MANIFEST, alignments: {} })],
  ])("refuses a file of %s", async (_name, make) => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    expect(() => validateAlignments(index, make(fixture))).toThrow(ALIGNMENT_TEXTS.otherVersion);
  });

  it.each<[string, (f: WenchuanFixture) => Partial<Alignment>[]]>([
    ["an unknown record", () => [{ recordId: "nope" }]],
    ["a record of another station", () => [{ stationId: "st-99" }]],
    ["two picks for one station", () => [{}, { recordId: "rec-7-ew", waveformHash: "" }]],
    ["a station with conflicting coordinates", (f) => [{ recordId: "rec-3-ud", stationId: "st-3", waveformHash: f.hashes.get("rec-3-ud")! }]],
    ["another waveform", () => [{ waveformHash: "0".repeat(64) }]],
    ["a model without a travel time", () => [{ model: "ak135" }]],
    ["a pick past the record", () => [{ pickSeconds: 29.996 }]],
    ["a negative pick", () => [{ pickSeconds: -0.001 }]],
    ["a blank reason", () => [{ reason: "  " }]],
  ])("refuses %s", async (_name, edits) => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    expect(() => validateAlignments(index, file(edits(fixture).map((edit) => pick(fixture, edit))))).toThrow(ALIGNMENT_TEXTS.invalid);
  });

  it("refuses a station barred from timing alignment and a record whose count needs review", async () => {
    const fixture = await wenchuanFixture((f) => {
      (f.index.stations as Record<string, unknown>[])[1]!.allowed_for_timing_alignment = false;
      (f.index.stations as Record<string, unknown>[])[2]!.coordinate_quality = "coarse";
    });
    const index = await indexOf(fixture);
    expect(() => validateAlignments(index, file([pick(fixture)]))).toThrow(ALIGNMENT_TEXTS.invalid);
    const flagged = pick(fixture, { recordId: "rec-3-ud", stationId: "st-3", waveformHash: fixture.hashes.get("rec-3-ud")! });
    expect(() => validateAlignments(index, file([flagged]))).toThrow(ALIGNMENT_TEXTS.invalid);
  });

  it("accepts a pick at the record's last sample", async () => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    expect(validateAlignments(index, file([pick(fixture, { pickSeconds: 29.995 })]))).toHaveLength(1);
  });
});

describe("storing alignments", () => {
  it("replaces a station's earlier pick on a second save", async () => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    saveAlignments(index, [pick(fixture)]);
    const current = readAlignments(index).filter((alignment) => alignment.stationId !== "st-7");
    saveAlignments(index, [...current, pick(fixture, { pickSeconds: 9.5 })]);
    expect(readAlignments(index).map((a) => [a.stationId, a.pickSeconds])).toEqual([["st-7", 9.5]]);
  });

  it("refuses to store what does not validate and leaves the stored file", async () => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    saveAlignments(index, [pick(fixture)]);
    const before = localStorage.getItem(ALIGNMENT_STORAGE_KEY);
    expect(() => saveAlignments(index, [pick(fixture, { reason: "" })])).toThrow(ALIGNMENT_TEXTS.invalid);
    expect(localStorage.getItem(ALIGNMENT_STORAGE_KEY)).toBe(before);
  });

  it("archives a file of another scene version, keeps it pending and revalidates each pick alone", async () => {
    const fixture = await wenchuanFixture();
    const index = await indexOf(fixture);
    const old = JSON.stringify(file([pick(fixture), pick(fixture, { recordId: "rec-3-ud", stationId: "st-3", waveformHash: "x" })], "older-scene"));
    localStorage.setItem(ALIGNMENT_STORAGE_KEY, old);
    expect(readAlignments(index)).toEqual([]);
    expect(pendingAlignmentFile(index)?.manifestSha256).toBe("older-scene");
    const result = revalidatePreviousAlignments(index);
    expect([result.accepted.map((a) => a.stationId), result.rejectedStationIds]).toEqual([["st-7"], ["st-3"]]);
    expect(localStorage.getItem("quorvel-wenchuan-manual-alignments-v1-archive-older-scene")).toBe(old);
    expect(pendingAlignmentFile(index)).toBeNull();
    expect(readAlignments(index).map((a) => a.stationId)).toEqual(["st-7"]);
  });
});

describe("timing", () => {
  it("puts a record's first sample at origin + travel − pick", async () => {
    const fixture = await wenchuanFixture();
    expect(alignmentStart(await indexOf(fixture), pick(fixture, { pickSeconds: 8.25 })) - FIXTURE_ORIGIN).toBe(11_750);
  });

  it.each<[number, number | null]>([
    [0, 0],
    [4, 25],
    [21.5, 150],
    [52, 400],
    [200, null],
  ])("the P circle at %s s has radius %s km", (seconds, radius) => {
    const curve: [number, number | null][] = [[0, 0], [50, 8], [100, 15], [150, null], [200, 28], [300, 28], [400, 52]];
    const found = referenceRadius(curve, seconds);
    expect(found === null ? null : Math.round(found)).toBe(radius);
  });
});

describe("loading the scene", () => {
  it("fails when the envelope bytes are not the scene's", async () => {
    const fixture = await wenchuanFixture((f) => (f.scene.envelopeSha256 = "0".repeat(64)));
    await expect(loadWenchuanScene(await packageOf(fixture))).rejects.toThrow(WENCHUAN_ENVELOPE_TEXT);
  });

  it("builds the scene unchanged without stored alignments", async () => {
    const fixture = await wenchuanFixture();
    const scene = await loadWenchuanScene(await packageOf(fixture));
    expect(scene.sites.map((site) => site.id)).toEqual(["wenchuan:99", "wenchuan:7"]);
    expect(scene.data.alignmentWarning).toBe("");
    expect(scene.catalogue.map((event) => event.id)).toEqual(["wenchuan-history-f1"]);
  });

  it("replaces the aligned station's channels with one model-aligned channel of 20-sample bins", async () => {
    const fixture = await wenchuanFixture();
    const pkg = await packageOf(fixture);
    const index = (await loadAlignmentIndex(pkg))!;
    saveAlignments(index, [pick(fixture)]);
    const scene = await loadWenchuanScene(pkg);
    const channel = scene.sites[1]!.station.channels[0]!;
    expect([scene.sites[1]!.station.channels.length, channel.timingBasis, channel.eligibleForIndependentHyp, channel.pickQuality, channel.binCount]).toEqual([
      1,
      "model_aligned",
      false,
      "manual_review",
      300,
    ]);
    expect(channel.startAt - FIXTURE_ORIGIN).toBe(12_000);
    expect([scene.data.alignedStationCount, scene.data.alignedChannelCount]).toEqual([1, 1]);
    // The first bin holds the first 20 samples' extremes.
    const samples = fixture.samples.get("rec-7-ud")!.subarray(0, 20);
    expect(scene.bin(channel, 0)).toEqual([Math.fround(Math.min(...samples)), Math.fround(Math.max(...samples))]);
  });

  it("cannot align a record sampled at 0.003 s", async () => {
    const fixture = await wenchuanFixture();
    const pkg = await packageOf(fixture);
    const index = (await loadAlignmentIndex(pkg))!;
    saveAlignments(index, [pick(fixture, { recordId: "rec-99-ud", stationId: "st-99", waveformHash: fixture.hashes.get("rec-99-ud")!, pickSeconds: 2 })]);
    await expect(loadWenchuanScene(pkg)).rejects.toThrow(ALIGNMENT_TEXTS.sampling);
  });

  it("fails when a record's samples are not the index's", async () => {
    const fixture = await wenchuanFixture();
    const pkg = await packageOf(fixture);
    const index = (await loadAlignmentIndex(pkg))!;
    saveAlignments(index, [pick(fixture)]);
    const other = await wenchuanFixture((f) => f.samples.get("rec-7-ud")!.fill(1));
    await expect(loadWenchuanScene(await packageOf(other))).rejects.toThrow(ALIGNMENT_TEXTS.waveform);
  });

  it.each<[string, (f: WenchuanFixture) => void, boolean, string]>([
    ["a package without alignment material", () => undefined, false, ALIGNMENT_TEXTS.missingMaterial],
    ["a stored file of another scene version", () => undefined, true, ALIGNMENT_TEXTS.pending],
  ])("warns for %s", async (name, edit, withAlignment, warning) => {
    const fixture = await wenchuanFixture(edit);
    const index = await indexOf(fixture);
    saveAlignments(index, [pick(fixture)]);
    if (name.includes("another")) localStorage.setItem(ALIGNMENT_STORAGE_KEY, JSON.stringify(file([pick(fixture)], "older-scene")));
    const scene = await loadWenchuanScene(await packageOf(fixture, withAlignment));
    expect(scene.data.alignmentWarning).toBe(warning);
    expect(scene.sites[1]!.station.channels[0]!.pickQuality).toBe("baseline");
  });

  it("fails when the index is of another scene version", async () => {
    const fixture = await wenchuanFixture();
    saveAlignments(await indexOf(fixture), [pick(fixture)]);
    const moved = await wenchuanFixture((f) => (f.scene.manifestSha256 = "newer-scene"));
    await expect(loadWenchuanScene(await packageOf(moved))).rejects.toThrow(ALIGNMENT_TEXTS.indexVersion);
  });

  it.each<[string, (scene: Record<string, unknown>) => void, string]>([
    ["1 · timeline", (s) => (s.binSeconds = 0.2), WENCHUAN_TEXTS.version],
    ["2 · sync", (s) => station(s, 0).channels.push({ ...station(s, 0).channels[0], syncStatus: "pending" }), WENCHUAN_TEXTS.sync],
    ["3 · range", (s) => (station(s, 0).channels[0]!.byteOffset = 4_000), WENCHUAN_TEXTS.range],
    ["4 · model-aligned", (s) => (station(s, 1).channels[0]!.pickReviewStatus = "pending"), WENCHUAN_TEXTS.modelAligned],
    ["5 · absolute", (s) => (station(s, 0).channels[0]!.eligibleForIndependentHyp = false), WENCHUAN_TEXTS.absolute],
    ["6 · basis", (s) => (station(s, 0).channels[0]!.timingBasis = "estimated"), WENCHUAN_TEXTS.unknownBasis],
    ["7 · finite", () => undefined, WENCHUAN_TEXTS.nonFinite],
  ])("check %s gives its text on a scene broken there", async (name, edit, text) => {
    const fixture = await wenchuanFixture((f) => {
      edit(f.scene);
      if (name.startsWith("7")) new DataView(f.envelopes.buffer).setFloat32(4, Number.POSITIVE_INFINITY, true);
    });
    await expect(loadWenchuanScene(await packageOf(fixture))).rejects.toThrow(text);
  });
});

type StationData = { channels: Record<string, unknown>[] };
const station = (scene: Record<string, unknown>, i: number) => (scene.stations as StationData[])[i]!;

describe("traces", () => {
  it("shows a channel before its aligned window as an empty trace, not zeros", async () => {
    const fixture = await wenchuanFixture();
    const scene = await loadWenchuanScene(await packageOf(fixture));
    // Station 7's channel starts 9 s after the scene start.
    const [before] = scene.waveform("wenchuan:7", FIXTURE_T0 + 8_000);
    expect([before!.points.length, before!.points.every((point) => point === null)]).toEqual([200, true]);
    const [during] = scene.waveform("wenchuan:7", FIXTURE_T0 + 10_000);
    // The bins that ended by 10 s: 0…9; the last point is bin 9.
    expect(during!.points.filter((point) => point !== null)).toHaveLength(10);
    expect(during!.points[199]).toEqual([Math.fround(-0.3), Math.fround(0.3)]);
    expect(during!.points[189]).toBeNull();
  });
});
