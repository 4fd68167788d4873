import { describe, expect, it } from "vitest";
import { ObservationReplayStore, REPLAY_PENDING_LIMIT } from "./observation-replay";

const BASE = "https://nied.example/img_svr";
const NOW = 1_800_000_000_000;

function gif(width: number, height: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(new ArrayBuffer(16));
  bytes.set([...new TextEncoder().encode("GIF89a"), width & 255, width >> 8, height & 255, height >> 8]);
  return bytes;
}

function store(answer: (url: string) => Promise<Response>) {
  const urls: string[] = [];
  const replays = new ObservationReplayStore({
    fetch: (async (input: RequestInfo | URL) => {
      urls.push(String(input));
      return answer(String(input));
    }) as typeof fetch,
    base: () => BASE,
    now: () => NOW,
  });
  return { replays, urls };
}

describe("the historical observation packet", () => {
  it.each([
    [1293839999000, false],
    [1293840000000, true],
    [1700000000500, false],
    [NOW + 1000, false],
    [Number.NaN, false],
  ])("at %d accepted: %s", async (at, accepted) => {
    const { replays } = store(async () => new Response("", { status: 404 }));
    const result = replays.packet(at, false).then(() => "ok", (error: Error) => error.message);
    expect(await result).toBe(accepted ? "ok" : "Invalid historical second");
  });

  it("requests the JST-stamped EEW and image paths and reads their states", async () => {
    const { replays, urls } = store(async (url) => {
      if (url.endsWith(".json")) return new Response('{"result":{"status":"success"},"report_id":"20231115071300"}');
      if (url.includes("jma_s")) return new Response(gif(352, 400));
      if (url.includes("acmap_s")) return new Response(gif(350, 394));
      if (url.includes("jma_b")) return new Response("", { status: 404 });
      return new Response("", { status: 500 });
    });
    const packet = await replays.packet(1700000000000, true);
    expect(urls).toContain(`${BASE}/webservice/hypo/eew/20231115071320.json`);
    expect(urls).toContain(`${BASE}/data/map_img/RealTimeImg/jma_s/20231115/20231115071320.jma_s.gif`);
    expect(urls).toContain(`${BASE}/data/map_img/RealTimeImg/acmap_b/20231115/20231115071320.acmap_b.gif`);
    expect(packet.eewStatus).toBe("available");
    expect(packet.eew).toMatchObject({ report_id: "20231115071300" });
    const state = Object.fromEntries(packet.images.map((image) => [`${image.layer}/${image.metric}`, image.status]));
    expect(state).toEqual({
      "surface/intensity": "available",
      "surface/pga": "error",
      "underground/intensity": "missing",
      "underground/pga": "error",
    });
  });

  it("answers cached packets for 60 s and refuses a ninth pending load", async () => {
    const waiting: Array<() => void> = [];
    const { replays, urls } = store(
      () => new Promise<Response>((resolve) => waiting.push(() => resolve(new Response("", { status: 404 })))),
    );
    const loads = Array.from({ length: REPLAY_PENDING_LIMIT }, (_, i) => replays.packet(1700000000000 + i * 1000, false));
    await expect(replays.packet(1700000100000, false)).rejects.toThrow("REPLAY_BUSY");
    // A second ask for a pending second shares its load.
    const shared = replays.packet(1700000000000, false);
    waiting.forEach((release) => release());
    await Promise.all([...loads, shared]);
    expect(urls).toHaveLength(REPLAY_PENDING_LIMIT);
    await replays.packet(1700000000000, false);
    expect(urls).toHaveLength(REPLAY_PENDING_LIMIT);
    expect(replays.cacheSize).toBe(REPLAY_PENDING_LIMIT);
  });

  it("counts a refused EEW answer as an error", async () => {
    const { replays } = store(async () => new Response('{"result":{"status":"error"}}'));
    expect((await replays.packet(1700000000000, false)).eewStatus).toBe("error");
  });
});
