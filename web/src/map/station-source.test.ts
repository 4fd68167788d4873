import { describe, expect, it } from "vitest";
import type { FeatureCollection } from "geojson";
import { patchStationSource, replaceStationSource, updateGeoJsonIfChanged, type StationFeatureLike } from "./station-source";

function recordingSource(loaded = true) {
  type Sent = { id?: unknown; geometry: unknown; properties: Record<string, unknown> | null };
  const calls: { kind: "set" | "update"; features: Sent[] }[] = [];
  return {
    calls,
    loaded: () => loaded,
    setData: (data: FeatureCollection) => calls.push({ kind: "set", features: data.features as Sent[] }),
    updateData: (data: FeatureCollection) => calls.push({ kind: "update", features: data.features as Sent[] }),
  };
}

const feature = (id: string, properties: Record<string, unknown> = {}, coordinates: [number, number] = [140, 36]): StationFeatureLike => ({
  type: "Feature",
  geometry: { type: "Point", coordinates },
  properties: { id, kind: "intensity-station", stationColor: "#fff", summary: "not sent", ...properties },
});

describe("station source", () => {
  it("sends only the display properties, and nothing for an identical update", () => {
    const source = recordingSource();
    replaceStationSource(source, [feature("a"), feature("b")]);
    expect(source.calls[0]!.features[0]!.properties).toEqual({ id: "a", kind: "intensity-station", stationColor: "#fff" });
    const same = patchStationSource(source, new Map([["a", feature("a", { summary: "changed but not shown" })]]));
    expect(same).toEqual({ ok: true, sent: 0 });
    expect(source.calls.length).toBe(1);
  });

  it("sends changed colours, moved stations, new ones and removals of known ids", () => {
    const source = recordingSource();
    replaceStationSource(source, [feature("a"), feature("b"), feature("d")]);
    const outcome = patchStationSource(
      source,
      new Map<string, StationFeatureLike>([
        ["a", feature("a", { stationColor: "#f00" })],
        ["b", feature("b", {}, [141, 36])],
        ["c", feature("c")],
        ["d", { type: "Feature", geometry: null, properties: { id: "d" } }],
        ["never-sent", { type: "Feature", geometry: null, properties: { id: "never-sent" } }],
      ]),
    );
    expect(outcome).toEqual({ ok: true, sent: 4 });
    const sent = source.calls[1]!.features.map((item) => [item.id, item.geometry === null ? "removed" : "sent"]);
    expect(sent).toEqual([["a", "sent"], ["b", "sent"], ["c", "sent"], ["d", "removed"]]);
  });

  it("keeps the changes for a retry when the source is not loaded or throws", () => {
    const notLoaded = recordingSource(false);
    expect(patchStationSource(notLoaded, new Map([["a", feature("a")]]))).toEqual({ ok: false, sent: 0 });
    const throwing = { setData: () => undefined, updateData: () => { throw new Error("worker gone"); } };
    expect(patchStationSource(throwing, new Map([["a", feature("a")]]))).toEqual({ ok: false, sent: 0 });
    // Not remembered as sent: the next try sends it again.
    const recovered = Object.assign(throwing, { updateData: () => undefined });
    expect(patchStationSource(recovered, new Map([["a", feature("a")]]))).toEqual({ ok: true, sent: 1 });
  });

  it("sets GeoJSON only when its text changed", () => {
    const source = recordingSource();
    const data = { type: "FeatureCollection", features: [] };
    expect([updateGeoJsonIfChanged(source, data), updateGeoJsonIfChanged(source, { ...data }), updateGeoJsonIfChanged(source, { ...data, features: [1] })]).toEqual([true, false, true]);
  });
});
