import { describe, expect, it, vi } from "vitest";
import type { QwrMiniseedInput, QwrMiniseedStep } from "@/platform/contracts";
import { MINISEED_TEXTS, loadQwrMiniSeed } from "./qwr-miniseed";
import { openQwrPackage, type QwrPackage } from "./qwr-package";
import { loadQwrReplay, type ReplayFrame } from "./qwr-replay";
import { buildQwr, qwrFile, type BuilderEntry } from "./testing/qwr-builder";

const START = Date.UTC(2026, 0, 1);
const END = START + 600_000;
const stationInfo = { id: "R0001", name: "测试台", latitude: 35.1, longitude: 139.2, network: "AM", station: "R0001", location: "00" };

async function streamPackage(files: BuilderEntry[], events?: unknown[]): Promise<QwrPackage> {
  const paths = files.map((file) => file.path);
  return openQwrPackage(
    qwrFile(
      await buildQwr({
        entries: [...files, { path: "timeline.json", data: { version: 1, startAt: START, endAt: END, events: events ?? [] } }],
        contents: {
          stations: [{ id: "stream", format: "mseed/3", source: "合成波形", paths }],
          timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
        },
      }),
    ),
  );
}

const standardFiles = (waveform: Uint8Array<ArrayBuffer> = new Uint8Array([1, 2, 3])): BuilderEntry[] => [
  { path: "mseed/station.json", data: stationInfo },
  { path: "mseed/response.xml", data: "<seiscomp/>" },
  { path: "mseed/data.MiniSEED", data: waveform, encoding: "gzip" },
];

const step = (at: number, pgaGal: number | null, state = "ready"): QwrMiniseedStep => ({
  at,
  reading: { pgaGal, intensity: pgaGal === null ? null : 3.25, lastSeenAtMs: at, measurement: { state } } as QwrMiniseedStep["reading"],
});

const resourceOf = (pkg: QwrPackage) => pkg.resources("stations")[0]!;

describe("miniSEED streams", () => {
  it("hands the files and codes to the measurement and makes one station's frames", async () => {
    const pkg = await streamPackage(standardFiles());
    const decode = vi.fn(async (_input: QwrMiniseedInput) => [step(START - 2_000, 12.5), step(START + 1_000, null, "warming")]);
    const frames = await loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, undefined, decode);
    expect(decode).toHaveBeenCalledWith({ files: [[1, 2, 3]], xml: "<seiscomp/>", network: "AM", station: "R0001", location: "00" });
    expect(frames.map((frame) => frame.at)).toEqual([START, START + 1_000]);
    const [first, second] = frames.map((frame) => (frame.kind === "stations" ? frame.features[0]!.properties : null));
    expect(first).toMatchObject({
      id: "qwr-mseed-R0001",
      kind: "qwr-miniseed",
      title: "测试台",
      summary: "miniSEED · ready；震度由 PGA 预估",
      sourceName: "合成波形",
      hasData: true,
      pgaGal: 12.5,
      pgaSource: "waveform",
      intensity: "3.3",
      measurementTimeVerified: true,
    });
    expect(second).toMatchObject({ hasData: false, intensity: "---", surfaceIntensity: "---", measurementTimeVerified: false });
    expect(second).not.toHaveProperty("pgaGal");
  });

  it.each<[string, BuilderEntry[], string]>([
    ["two station files", [...standardFiles(), { path: "mseed/other.json", data: stationInfo }], MINISEED_TEXTS.files],
    ["no waveform file", standardFiles().slice(0, 2), MINISEED_TEXTS.files],
    ["an extra notes.txt", [...standardFiles(), { path: "mseed/notes.txt", data: "picked by hand" }], MINISEED_TEXTS.files],
    ["a station without id", [{ path: "mseed/station.json", data: { ...stationInfo, id: "" } }, ...standardFiles().slice(1)], MINISEED_TEXTS.station],
    ["a latitude out of range", [{ path: "mseed/station.json", data: { ...stationInfo, latitude: 91 } }, ...standardFiles().slice(1)], MINISEED_TEXTS.station],
  ])("refuses %s before decoding", async (_name, files, text) => {
    const pkg = await streamPackage(files);
    const decode = vi.fn(async () => [step(START, 1)]);
    await expect(loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, undefined, decode)).rejects.toThrow(text);
    expect(decode).not.toHaveBeenCalled();
  });

  it("refuses waveforms above 32 MiB", async () => {
    const pkg = await streamPackage(standardFiles(new Uint8Array(33_554_433)));
    const decode = vi.fn(async () => [step(START, 1)]);
    await expect(loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, undefined, decode)).rejects.toThrow("单组 miniSEED 超过 32 MiB，请分段导出。");
    expect(decode).not.toHaveBeenCalled();
  }, 60_000);

  it("passes the back end's text on and refuses an empty result", async () => {
    const pkg = await streamPackage(standardFiles());
    const failing = async () => {
      throw "unsupported channel or mismatched miniSEED station identity";
    };
    await expect(loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, undefined, failing)).rejects.toThrow(
      "unsupported channel or mismatched miniSEED station identity",
    );
    await expect(loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, undefined, async () => [])).rejects.toThrow(MINISEED_TEXTS.empty);
  });

  it("needs the desktop application", async () => {
    const pkg = await streamPackage(standardFiles());
    await expect(loadQwrMiniSeed(pkg, resourceOf(pkg), START)).rejects.toThrow("miniSEED 回放需要桌面端的本地解码器。");
  });

  it("hands frames over in batches of 64", async () => {
    const pkg = await streamPackage(standardFiles());
    const steps = Array.from({ length: 130 }, (_, i) => step(START + i * 1_000, 1));
    const batches: number[] = [];
    const rest = await loadQwrMiniSeed(pkg, resourceOf(pkg), START, undefined, (batch: ReplayFrame[]) => void batches.push(batch.length), async () => steps);
    expect(batches).toEqual([64, 64, 2]);
    expect(rest).toEqual([]);
  });

  it("decodes from the timeline once per stream", async () => {
    const item = { kind: "stations", at: START + 5_000, resource: "stream", path: "mseed/station.json" };
    const decodeMiniseed = async () => [step(START, 4), step(START + 6_000, 5)];
    const replay = await loadQwrReplay(await streamPackage(standardFiles(), [item]), undefined, undefined, undefined, { decodeMiniseed });
    expect(replay.frames.map((frame) => frame.at)).toEqual([START + 5_000, START + 6_000]);
    const twice = await streamPackage(standardFiles(), [item, item]);
    await expect(loadQwrReplay(twice, undefined, undefined, undefined, { decodeMiniseed })).rejects.toThrow(
      ".qwr 回放资料无效：miniSEED 数据流只能有一个时间轴入口",
    );
    await expect(loadQwrReplay(await streamPackage(standardFiles(), [item]))).rejects.toThrow(
      ".qwr 回放资料无效：miniSEED 回放需要桌面端的本地解码器。",
    );
  });
});
