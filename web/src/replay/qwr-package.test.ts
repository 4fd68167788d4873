import { describe, expect, it } from "vitest";
import { openQwrPackage, replaySha256 } from "./qwr-package";

const QWR_INVALID_TEXT = "此 .qwr 文件无效、版本不支持或内容不完整。";
import { buildQwr, gzipBytes, minimalV2, qwrFile, type BuilderOptions } from "./testing/qwr-builder";

const open = async (options: BuilderOptions) => openQwrPackage(qwrFile(await buildQwr(options)));

function withManifest(edit: (manifest: Record<string, unknown>) => void): BuilderOptions {
  return minimalV2({ editManifest: edit });
}

function entryAt(manifest: Record<string, unknown>, index: number): Record<string, unknown> {
  return (manifest.entries as Record<string, unknown>[])[index]!;
}

describe("opening a package", () => {
  it("opens a valid version 2 package and lists its resources", async () => {
    const pkg = await open(minimalV2());
    expect(pkg.manifest.version).toBe(2);
    expect(pkg.resources("eew").map((r) => r.id)).toEqual(["warnings"]);
    expect(pkg.has("timeline.json")).toBe(true);
    expect(pkg.has("other.json")).toBe(false);
    expect(await pkg.timeline()).toEqual({ version: 1, startAt: 1000, endAt: 2000, events: [] });
  });

  it("opens a version 1 package of a known scenario without a timeline", async () => {
    const pkg = await open({ version: 1, scenario: "kumamoto-20260728", entries: [{ path: "scene.json", data: { version: 1 } }] });
    expect(await pkg.timeline()).toBeNull();
    expect(pkg.resources("stations")).toEqual([]);
  });

  const invalidCases: [string, BuilderOptions][] = [
    ["a file one byte short", minimalV2({ tailAdjust: -1 })],
    ["a file one byte long", minimalV2({ tailAdjust: 1 })],
    ["an unreferenced entry", minimalV2({ entries: [...minimalV2().entries, { path: "extra/unused.bin", data: "x" }] })],
    ["a version 1 package of an unknown scenario", { version: 1, scenario: "my-scene", entries: [{ path: "a.json", data: {} }] }],
    ["version 3", withManifest((m) => (m.version = 3))],
    ["another format name", withManifest((m) => (m.format = "other"))],
    ["a scenario id with capitals", withManifest((m) => (m.scenario = "Test"))],
    ["a blank label", withManifest((m) => (m.label = "   "))],
    ["a label of 121 characters", withManifest((m) => (m.label = "震".repeat(121)))],
    ["no entries", withManifest((m) => (m.entries = []))],
    ["an entry path with '..'", withManifest((m) => (entryAt(m, 1).path = "a/../timeline.json"))],
    ["an entry path without extension", withManifest((m) => (entryAt(m, 1).path = "timeline"))],
    ["a duplicate entry path", withManifest((m) => (entryAt(m, 1).path = "eew/warnings.json"))],
    ["a non-contiguous offset", withManifest((m) => (entryAt(m, 1).offset = (entryAt(m, 1).offset as number) + 1))],
    ["a size above 64 MiB", withManifest((m) => (entryAt(m, 0).size = 67_108_865))],
    ["a raw entry whose sizes differ", withManifest((m) => (entryAt(m, 1).size = (entryAt(m, 1).size as number) + 1))],
    ["an unknown encoding", withManifest((m) => (entryAt(m, 1).encoding = "brotli"))],
    ["an uppercase digest", withManifest((m) => (entryAt(m, 1).sha256 = (entryAt(m, 1).sha256 as string).toUpperCase()))],
    ["contents with a fifth key", withManifest((m) => ((m.contents as Record<string, unknown>).extra = []))],
    ["contents missing a key", withManifest((m) => delete (m.contents as Record<string, unknown>).earthquakes)],
    ["two timeline resources", minimalV2({
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", paths: ["eew/warnings.json"] }],
        timeline: [
          { id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] },
          { id: "timeline-2", format: "qwr-timeline/1", paths: ["timeline.json"] },
        ],
      },
    })],
    ["a timeline of another format", minimalV2({
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", paths: ["eew/warnings.json"] }],
        timeline: [{ id: "timeline", format: "qwr-timeline/2", paths: ["timeline.json"] }],
      },
    })],
    ["a resource id used twice", minimalV2({
      contents: {
        eew: [{ id: "timeline", format: "quorvel-warning/1", paths: ["eew/warnings.json"] }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    })],
    ["a resource path missing from the entries", minimalV2({
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", paths: ["eew/warnings.json", "eew/absent.json"] }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    })],
    ["a blank resource source", minimalV2({
      contents: {
        eew: [{ id: "warnings", format: "quorvel-warning/1", source: " ", paths: ["eew/warnings.json"] }],
        timeline: [{ id: "timeline", format: "qwr-timeline/1", paths: ["timeline.json"] }],
      },
    })],
  ];

  it.each(invalidCases)("refuses %s", async (_name, options) => {
    await expect(open(options)).rejects.toThrow(QWR_INVALID_TEXT);
  });

  it.each([
    ["an empty file", new Uint8Array(0)],
    ["a wrong magic", new TextEncoder().encode("QWRPKG2\n\u0002\u0000\u0000\u0000{}")],
    ["a manifest length past the end", new Uint8Array([...new TextEncoder().encode("QWRPKG1\n"), 0xff, 0, 0, 0, 0x7b, 0x7d])],
    ["a manifest length of one", new Uint8Array([...new TextEncoder().encode("QWRPKG1\n"), 1, 0, 0, 0, 0x7b])],
    ["a manifest that is not JSON", new Uint8Array([...new TextEncoder().encode("QWRPKG1\n"), 2, 0, 0, 0, 0x7b, 0x7b])],
  ])("refuses %s", async (_name, bytes) => {
    await expect(openQwrPackage(qwrFile(bytes))).rejects.toThrow(QWR_INVALID_TEXT);
  });
});

describe("reading entries", () => {
  const text = "station readings ".repeat(200);

  it("inflates a gzip entry into exactly its size and verifies it", async () => {
    const pkg = await open(minimalV2({ entries: [{ path: "eew/warnings.json", data: text, encoding: "gzip" }, minimalV2().entries[1]!] }));
    const bytes = await pkg.bytes("eew/warnings.json");
    expect(new TextDecoder().decode(bytes)).toBe(text);
  });

  it("refuses a gzip entry that inflates beyond its declared size", async () => {
    const pkg = await open(
      minimalV2({
        entries: [{ path: "eew/warnings.json", data: text, encoding: "gzip", sizeOverride: text.length - 1 }, minimalV2().entries[1]!],
      }),
    );
    await expect(pkg.bytes("eew/warnings.json")).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
  });

  it("refuses a gzip entry that inflates short of its declared size", async () => {
    const pkg = await open(
      minimalV2({
        entries: [{ path: "eew/warnings.json", data: text, encoding: "gzip", sizeOverride: text.length + 1 }, minimalV2().entries[1]!],
      }),
    );
    await expect(pkg.bytes("eew/warnings.json")).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
  });

  it("inflates an entry stored in many slices, and stops a stream that inflates far past its size", async () => {
    // Pseudo-random digits compress poorly: several 64 KiB slices stored.
    let state = 7;
    const digits = Array.from({ length: 600_000 }, () => ((state = (Math.imul(state, 1103515245) + 12345) >>> 0) >>> 16) % 10).join("");
    const pkg = await open(minimalV2({ entries: [{ path: "eew/warnings.json", data: digits, encoding: "gzip" }, minimalV2().entries[1]!] }));
    expect(pkg.entry("eew/warnings.json")!.storedSize).toBeGreaterThan(3 * 64 * 1024);
    expect(new TextDecoder().decode(await pkg.bytes("eew/warnings.json"))).toBe(digits);

    const zeros = new Uint8Array(4 * 1024 * 1024);
    const bomb = await open(minimalV2({ entries: [{ path: "eew/warnings.json", data: zeros, encoding: "gzip", sizeOverride: 1024 }, minimalV2().entries[1]!] }));
    await expect(bomb.bytes("eew/warnings.json")).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
  });

  it("refuses a broken gzip stream", async () => {
    const good = await gzipBytes(new TextEncoder().encode(text));
    const broken = good.slice(0, good.byteLength - 12);
    const pkg = await open(
      minimalV2({ entries: [{ path: "eew/warnings.json", data: text, encoding: "gzip", storedOverride: broken }, minimalV2().entries[1]!] }),
    );
    await expect(pkg.bytes("eew/warnings.json")).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
  });

  it("refuses a wrong digest", async () => {
    const pkg = await open(
      minimalV2({
        entries: [{ path: "eew/warnings.json", data: "[]", sha256Override: await replaySha256(new TextEncoder().encode("[1]")) }, minimalV2().entries[1]!],
      }),
    );
    await expect(pkg.bytes("eew/warnings.json")).rejects.toThrow(".qwr 资料校验失败：eew/warnings.json");
  });

  it("names a path the manifest does not have", async () => {
    const pkg = await open(minimalV2());
    await expect(pkg.bytes("eew/absent.json")).rejects.toThrow(".qwr 文件缺少资料：eew/absent.json");
  });

  it("stops when the signal is aborted", async () => {
    const pkg = await open(minimalV2());
    const controller = new AbortController();
    controller.abort(new Error("stopped"));
    await expect(pkg.bytes("timeline.json", controller.signal)).rejects.toThrow("stopped");
  });

  it("reads empty entries", async () => {
    const pkg = await open(minimalV2({ entries: [{ path: "eew/warnings.json", data: "", encoding: "gzip" }, minimalV2().entries[1]!] }));
    expect((await pkg.bytes("eew/warnings.json")).byteLength).toBe(0);
  });

  it("hashes as lowercase hexadecimal", async () => {
    expect(await replaySha256(new TextEncoder().encode("abc"))).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });
});

describe("the timeline", () => {
  const withEvents = (events: unknown[], times: { startAt?: number; endAt?: number } = {}) =>
    minimalV2({
      entries: [
        { path: "eew/warnings.json", data: [] },
        { path: "timeline.json", data: { version: 1, startAt: times.startAt ?? 1000, endAt: times.endAt ?? 2000, events } },
      ],
    });
  const item = (at: number, extra: Record<string, unknown> = {}) => ({ kind: "eew", at, resource: "warnings", path: "eew/warnings.json", ...extra });

  it("keeps items in order with their record index", async () => {
    const pkg = await open(withEvents([item(1000), item(1500, { record: 2 }), item(1500), item(2000)]));
    const timeline = await pkg.timeline();
    expect(timeline?.events.map((e) => [e.at, e.record])).toEqual([[1000, undefined], [1500, 2], [1500, undefined], [2000, undefined]]);
  });

  it.each([
    ["an item earlier than the one before", [item(1500), item(1400)]],
    ["an item before the start", [item(999)]],
    ["an item after the end", [item(2001)]],
    ["a resource of another kind", [{ ...item(1500), kind: "stations" }]],
    ["an unknown resource", [{ ...item(1500), resource: "absent" }]],
    ["a path outside the resource", [{ ...item(1500), path: "timeline.json" }]],
    ["a negative record", [item(1500, { record: -1 })]],
    ["a fractional time", [item(1500.5)]],
  ])("refuses %s", async (_name, events) => {
    const pkg = await open(withEvents(events));
    await expect(pkg.timeline()).rejects.toThrow(QWR_INVALID_TEXT);
  });

  it("refuses a start not before the end", async () => {
    const pkg = await open(withEvents([], { startAt: 2000, endAt: 2000 }));
    await expect(pkg.timeline()).rejects.toThrow(QWR_INVALID_TEXT);
  });
});
