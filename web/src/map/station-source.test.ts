import { describe, expect, it } from "vitest";
import type { FeatureCollection } from "geojson";
import { patchStationSource, replaceStationSource, stationSourceState, updateGeoJsonIfChanged, type StationFeatureLike } from "./station-source";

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
    expect(same).toMatchObject({ ok: true, sent: 0, painted: 0 });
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
    expect(outcome).toMatchObject({ ok: true, sent: 4 });
    const sent = source.calls[1]!.features.map((item) => [item.id, item.geometry === null ? "removed" : "sent"]);
    expect(sent).toEqual([["a", "sent"], ["b", "sent"], ["c", "sent"], ["d", "removed"]]);
  });

  // Each display property the map reads, with a value and another.
  const displayProperties: [string, unknown, unknown][] = [
    ["hazard", "station", "other"],
    ["kind", "intensity-station", "snet-station"],
    ["title", "A", "B"],
    ["stationNetwork", "k_NET", "kiK_net"],
    ["hasData", true, false],
    ["hasDisplayData", true, false],
    ["isSuspended", false, true],
    ["stationColor", "#010101", "#020202"],
    ["instrumentalIntensity", 3.1, 3.2],
    ["stationIcon", "shindo-3", "shindo-4"],
    ["stationMacroIcon", "csis-5", "csis-6"],
    ["stationMetricLabel", "计测震度 3.10", "计测震度 3.20"],
    ["rawIntensityLabel", "3", "4"],
    ["acceleration", "1.000 gal", "2.000 gal"],
    ["surfaceIntensity", "3.10", "3.20"],
    ["undergroundIntensity", "2.10", "2.20"],
    ["waterDepth", "100", "200"],
  ];

  it.each(displayProperties)("notices a change of %s alone, with and without feature state", (key, before, after) => {
    const base = Object.fromEntries(displayProperties.map(([name, value]) => [name, value]));
    for (const painted of [false, true]) {
      const source = recordingSource();
      const colors = new Map<string, unknown>();
      const paint = painted
        ? { setColors: (ids: readonly string[], values: readonly unknown[]) => ids.forEach((id, index) => colors.set(id, values[index])), clear: () => undefined }
        : undefined;
      replaceStationSource(source, [feature("a", base)], paint);
      const changed = new Map([["a", feature("a", { ...base, [key]: after })]]);
      const outcome = patchStationSource(source, changed, paint);
      expect(outcome.sent + outcome.painted + outcome.backlog).toBeGreaterThan(0);
      // Once it has all reached the map, the same values again send nothing.
      while (patchStationSource(source, new Map(), paint).backlog > 0);
      expect(patchStationSource(source, changed, paint)).toMatchObject({ sent: 0, painted: 0, backlog: 0 });
      expect(before).not.toEqual(after);
    }
  });

  it("keeps the changes for a retry when the source is not loaded or throws", () => {
    const notLoaded = recordingSource(false);
    expect(patchStationSource(notLoaded, new Map([["a", feature("a")]]))).toMatchObject({ ok: false, sent: 0 });
    const throwing = { setData: () => undefined, updateData: () => { throw new Error("worker gone"); } };
    expect(patchStationSource(throwing, new Map([["a", feature("a")]]))).toMatchObject({ ok: false, sent: 0 });
    // Not remembered as sent: the next try sends it again.
    const recovered = Object.assign(throwing, { updateData: () => undefined });
    expect(patchStationSource(recovered, new Map([["a", feature("a")]]))).toMatchObject({ ok: true, sent: 1 });
  });

  describe("with the map's feature state", () => {
    function paintedSource() {
      const source = recordingSource();
      const colors = new Map<string, unknown>();
      const paint = {
        setColors: (ids: readonly string[], values: readonly unknown[]) => ids.forEach((id, index) => colors.set(id, values[index])),
        clear: (id: string) => colors.delete(id),
      };
      return { source, colors, paint };
    }
    const valued = (id: string, intensity: number, color: string, icon = "shindo-3") =>
      feature(id, { instrumentalIntensity: intensity, surfaceIntensity: intensity.toFixed(2), stationColor: color, stationIcon: icon });

    it("paints a new colour without touching the source, and sends the new value a batch at a time", () => {
      // The source takes at most this many catch-up stations a flush.
      const catchUpBatch = 250;
      const { source, colors, paint } = paintedSource();
      const count = catchUpBatch + 10;
      const ids = Array.from({ length: count }, (_, index) => `s${index}`);
      replaceStationSource(source, ids.map((id) => valued(id, 3.1, "#010101")), paint);
      // Only the colour: paint alone.
      const recoloured = patchStationSource(source, new Map(ids.map((id) => [id, feature(id, { instrumentalIntensity: 3.1, surfaceIntensity: "3.10", stationColor: "#020202", stationIcon: "shindo-3" })])), paint);
      expect(recoloured).toMatchObject({ ok: true, sent: 0, painted: count, backlog: 0 });
      expect(colors.get("s0")).toBe("#020202");
      // A new value in the same class: paint now; the order and label texts in
      // the flushes that bring nothing new, a batch each, the longest waiting first.
      const first = patchStationSource(source, new Map(ids.map((id) => [id, valued(id, 3.3, "#030303")])), paint);
      expect(first).toMatchObject({ ok: true, sent: 0, painted: count, backlog: count });
      expect(colors.get("s0")).toBe("#030303");
      expect(patchStationSource(source, new Map(), paint)).toMatchObject({ ok: true, sent: catchUpBatch, painted: 0, backlog: 10 });
      expect(source.calls[1]!.features[0]!.properties).toMatchObject({ id: "s0", instrumentalIntensity: 3.3, surfaceIntensity: "3.30", stationColor: "#030303" });
      expect(patchStationSource(source, new Map(), paint)).toMatchObject({ ok: true, sent: 10, backlog: 0 });
      expect(source.calls[2]!.features.map((item) => item.id)).toEqual(ids.slice(catchUpBatch));
      // Nothing left to send for the same values again.
      expect(patchStationSource(source, new Map(ids.map((id) => [id, valued(id, 3.3, "#030303")])), paint)).toMatchObject({ sent: 0, painted: 0, backlog: 0 });
    });

    it("sends a move, a newcomer and a removal at once and a new icon class behind them, keeping painted colours in step", () => {
      const { source, colors, paint } = paintedSource();
      replaceStationSource(source, [valued("a", 3.1, "#010101"), valued("b", 3.1, "#010101"), valued("c", 3.1, "#010101")], paint);
      patchStationSource(source, new Map([["a", valued("a", 3.1, "#020202")], ["c", valued("c", 3.1, "#020202")]]), paint);
      const outcome = patchStationSource(
        source,
        new Map<string, StationFeatureLike>([
          ["a", valued("a", 4.6, "#ff0000", "shindo-5-")],
          ["b", { ...valued("b", 3.1, "#010101"), geometry: { type: "Point", coordinates: [141, 36] } }],
          ["c", { type: "Feature", geometry: null, properties: { id: "c" } }],
          ["n", valued("n", 1, "#0000ff", "shindo-1")],
        ]),
        paint,
      );
      expect(outcome).toMatchObject({ ok: true, sent: 4, backlog: 0 });
      expect(source.calls.at(-1)!.features.map((item) => [item.id, item.geometry === null ? "removed" : item.properties?.stationIcon])).toEqual([
        ["b", "shindo-3"],
        ["c", "removed"],
        ["n", "shindo-1"],
        ["a", "shindo-5-"],
      ]);
      // The state colour of "a" follows its property; the removed station's state is gone.
      expect([...colors.entries()]).toEqual([["a", "#ff0000"]]);
      // A whole replacement puts the held colour in step with the new features.
      replaceStationSource(source, [valued("a", 2, "#00ff00", "shindo-2")], paint);
      expect([...colors.entries()]).toEqual([["a", "#00ff00"]]);
      expect(stationSourceState(source).catchUp.size).toBe(0);
    });

    it("paints at once even while the source is busy, and keeps the rest for the retry", () => {
      const { source: recording, colors, paint } = paintedSource();
      let loaded = true;
      const source = { ...recording, loaded: () => loaded };
      replaceStationSource(source, [valued("a", 3.1, "#010101"), valued("b", 3.1, "#010101")], paint);
      loaded = false;
      const changes = new Map([["a", valued("a", 3.4, "#040404")], ["b", valued("b", 4.6, "#050505", "shindo-5-")]]);
      expect(patchStationSource(source, changes, paint)).toMatchObject({ ok: false, painted: 2, backlog: 2 });
      expect([colors.get("a"), colors.get("b")]).toEqual(["#040404", "#050505"]);
      loaded = true;
      expect(patchStationSource(source, changes, paint)).toMatchObject({ ok: true, sent: 2, painted: 0, backlog: 0 });
      expect(recording.calls.at(-1)!.features.map((item) => [item.id, item.properties?.stationIcon])).toEqual([["b", "shindo-5-"], ["a", "shindo-3"]]);
    });
  });

  it("sets GeoJSON only when its text changed", () => {
    const source = recordingSource();
    const data = { type: "FeatureCollection", features: [] };
    expect([updateGeoJsonIfChanged(source, data), updateGeoJsonIfChanged(source, { ...data }), updateGeoJsonIfChanged(source, { ...data, features: [1] })]).toEqual([true, false, true]);
  });
});
