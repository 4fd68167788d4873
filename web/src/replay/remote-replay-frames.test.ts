import { describe, expect, it } from "vitest";
import type { StationFeature } from "@/map/station-lists";
import type { ReplayFrame } from "./qwr-replay";
import { mergeRemoteFrames, remoteFrames } from "./remote-replay-frames";

const T0 = Date.UTC(2026, 11, 15, 8, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();

const feature = (id: string, at: number, values: Record<string, unknown> = {}): StationFeature => ({
  type: "Feature",
  id,
  geometry: { type: "Point", coordinates: [140, 35] },
  properties: { id, hazard: "station", hasData: true, updatedAt: iso(at), intensity: "1.0", ...values },
});
const stations = (at: number, ...features: StationFeature[]): ReplayFrame => ({ kind: "stations", at, features });
const warning = (at: number, values: Record<string, unknown>): ReplayFrame => ({
  kind: "warning",
  at,
  warning: { source: { id: "nied" }, sourceEventId: "N1", rawSourceLabel: "NIED", revision: 1, messageType: "new", isFinal: false, intensityScale: "jma", issuedAt: iso(T0), originAt: iso(T0 - 5_000), ...values },
});
const text = (frames: ReplayFrame[]) =>
  frames.map((frame) =>
    frame.kind === "warning"
      ? `${frame.at - T0} warning ${String((frame.warning.source as { id: string }).id)}/${String(frame.warning.sourceEventId)} r${String(frame.warning.revision)}`
      : `${frame.at - T0} ${frame.features.map((entry) => `${entry.id}:${String(entry.properties.intensity)}`).join(",")}`,
  );

describe("merging remote frames into the local recording", () => {
  it("a remote and a local frame of one station and time show the remote one; other local stations stay", () => {
    const local = [stations(T0 + 200, feature("A", T0, { intensity: "local" }), feature("B", T0, { intensity: "local" }))];
    const remote = [stations(T0, feature("A", T0, { intensity: "remote" }))];
    expect(text(mergeRemoteFrames(local, remote))).toEqual(["0 A:remote", "200 B:local"]);
  });

  it("a local frame left empty is dropped; a remote station without data does not replace one", () => {
    const local = [stations(T0 + 100, feature("A", T0, { pgaUpdatedAt: iso(T0 + 1_000) })), stations(T0 + 100, feature("C", T0))];
    const remote = [stations(T0 + 1_000, feature("A", T0 + 1_000, { intensity: "remote" })), stations(T0, feature("C", T0, { hasData: false }))];
    expect(text(mergeRemoteFrames(local, remote))).toEqual(["0 C:1.0", "100 C:1.0", "1000 A:remote"]);
  });

  it("a remote JMA warning replaces the local copy of its report and continues the local event", () => {
    const local = [
      warning(T0 + 500, { source: { id: "wolfx-jma-eew" }, sourceEventId: "20261215170000", rawSourceLabel: "JMA" }),
      warning(T0 + 600, { source: { id: "wolfx-jma-eew" }, sourceEventId: "20261215170000", rawSourceLabel: "JMA", revision: 2, issuedAt: iso(T0 + 600) }),
      warning(T0 + 700, { source: { id: "wolfx-cenc-eew" }, sourceEventId: "C1", intensityScale: "china" }),
    ];
    const remote = [warning(T0 + 1_000, {})];
    expect(text(mergeRemoteFrames(local, remote))).toEqual(["600 warning wolfx-jma-eew/20261215170000 r2", "700 warning wolfx-cenc-eew/C1 r1", "1000 warning wolfx-jma-eew/20261215170000 r1"]);
  });
});

describe("remote packets as frames", () => {
  it("decodes available images in time order, drops a repeated EEW record and counts what could not be decoded", async () => {
    const decoded: number[] = [];
    const decoder = {
      async frame(images: readonly { layer: string }[], at: number) {
        decoded.push(at - T0);
        if (at === T0 + 2_000) throw new Error("bad gif");
        return [feature(`S${images.length}`, at)];
      },
    };
    const image = { layer: "surface", metric: "intensity", base64: "R0lGODlh", status: "available" as const };
    const packets = [
      { at: T0 + 2_000, eew: null, eewStatus: "missing" as const, images: [image] },
      { at: T0, eew: null, eewStatus: "missing" as const, images: [image, { ...image, metric: "pga", base64: null, status: "missing" as const }] },
      { at: T0 + 1_000, eew: null, eewStatus: "error" as const, images: [] },
    ];
    const result = await remoteFrames(packets, decoder);
    expect([text(result.frames), result.undecoded, decoded]).toEqual([["0 S1:1.0"], 1, [0, 2_000]]);
  });
});
