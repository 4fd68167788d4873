// The observation host's reaction detection in Chromium on the fixture map,
// with the fake back end pushing station frames each second as the hub does
// and a scripted detection client in place of the station worker: which
// samples a round hands over, and how the reported reactions are drawn.

import { describe, expect, it } from "vitest";
import { findCutOffText, saveScreenshot, type PageWatch } from "./browser";
import { installFakeBackend } from "./fake-backend";
import { createMapFixture, FIXTURE_PUBLIC_TOKEN, type MapFixture } from "./map-fixture/fixture";
import { useHarnessSuite } from "./harness/harness-suite";
import { EVENT_BUDGET_MS, TEST_BUDGET_MS } from "./budget";
import { committedNiedList, createStationFixture } from "./station-fixtures/station-fixture";
import type { DetectionClient } from "../src/map/observation/detection-round";
import type { StationFrame, StationResult } from "../src/seismic/detection/station-frames";

interface Harness {
  mountHost(settings: unknown, preferences?: Record<string, unknown>, detection?: DetectionClient): () => void;
  mapLibrary(): Promise<typeof import("mapbox-gl").default>;
  networkNow(): number;
}
interface InPageFake {
  calls: { kind: string; name: string; args: Record<string, unknown> }[];
  post(id: number, message: unknown): void;
}
// What a round handed over: its time and the samples' ids and times.
interface SeenRound {
  at: number;
  samples: { id: string; observedAt: number }[];
}
type Page = typeof globalThis & {
  __stations: Harness;
  __QUORVEL_FAKE__: InPageFake;
  __rounds: SeenRound[];
  __blinks: { value: unknown; at: number }[];
  __firstEventsAt: number | null;
  __reactionMap: { getSource(id: string): { serialize(): { data: { features: { id: string; properties: Record<string, unknown> }[] } } } | undefined } | null;
};

const mapFixture: MapFixture = createMapFixture();
const stations = createStationFixture();
const suite = useHarnessSuite("station-feeds-harness", () => (request, response, path) => stations.handle(request, response, path) || mapFixture.handle(request, response, path));

// The first NIED stations of the committed list, each reading intensity 1.0 in every frame.
const niedIds = () =>
  committedNiedList()
    .filter((r) => r.location && r.point && !r.is_suspended)
    .slice(0, 40)
    .map((r) => `intensity-station-${r.code}`);

// A page with the fake back end; the hub's first answer is empty, the frames come on its channel.
const openHarness = (size: { width: number; height: number }): Promise<PageWatch> =>
  suite.open({
    size,
    // The station feed hands the map its changes frame by frame, and the
    // rounds read what it has handed over.
    everyFrame: true,
    before: (watch) =>
      installFakeBackend(watch.page, {
        commands: {
          subscribe_map_feeds: { value: [] as never },
          renew_map_feed_subscription: { value: true },
          acknowledge_map_feed: { value: null },
        },
      }),
  });

// The page's side of the hub: once the host subscribed, a NIED frame stamped now and a TREM frame
// stamped `tremOffsetMs` from now go out on the update channel, as the back end sends them.
async function startHubFrames(watch: PageWatch, nied: string[], tremOffsetMs: number): Promise<void> {
  await watch.page.evaluate(
    async ({ nied, tremOffsetMs, budget }) => {
      const page = globalThis as Page;
      const started = performance.now();
      let channel: number | null = null;
      while (channel === null) {
        const call = page.__QUORVEL_FAKE__.calls.find((c) => c.kind === "invoke" && c.name === "subscribe_map_feeds");
        const ref = call?.args.onUpdate;
        if (typeof ref === "string") channel = Number(ref.slice(ref.indexOf(":") + 1));
        else if (performance.now() - started > budget) throw new Error("the host never subscribed to the hub");
        else await new Promise((resolve) => setTimeout(resolve, 50));
      }
      let version = 0;
      const send = () => {
        version += 1;
        const now = page.__stations.networkNow();
        const niedTime = new Date(now).toISOString();
        const tremAt = now + tremOffsetMs;
        const tremTime = new Date(tremAt).toISOString();
        const health = (frameTime: string) => ({ status: "ready", reason: null, frameTime, partial: false });
        page.__QUORVEL_FAKE__.post(channel!, {
          source: "nied",
          version,
          health: health(niedTime),
          data: {
            layerStatuses: [{ layer: "surface", failed: false, frameTime: niedTime }],
            receivedNewFrame: true,
            readings: nied.map((id) => ({ id, layer: "surface", intensity: 1, color: "#ffffff", frameTime: niedTime })),
            latestFrameTime: niedTime,
          },
        });
        page.__QUORVEL_FAKE__.post(channel!, {
          source: "trem",
          version,
          health: health(tremTime),
          data: {
            frameTime: tremTime,
            payload: { ts: tremAt, source: "core-tw-1", stations: { "101": { pga: 12.5, i: 2.6 }, "102": { pga: 8.1, i: 2.2 } } },
            // SYNTHETIC station metadata in the TREM resource form.
            stationMetadata: JSON.stringify({ "101": { net: "MS-Net", info: [{ lat: 25.03, lon: 121.56, name: "合成台北" }] }, "102": { net: "SE-Net", info: [{ lat: 22.62, lon: 120.3, name: "合成高雄" }] } }),
          },
        });
      };
      // Every 700 ms rather than the hub's second: a round comes a second after
      // the data that woke it, so with sends a second apart its newest NIED frame
      // would be as old in every round, either always or never fresh enough to
      // show the TREM frame 3 s ahead. Out of step, some rounds see each.
      send();
      setInterval(send, 700);
    },
    { nied, tremOffsetMs, budget: EVENT_BUDGET_MS },
  );
}

const settings = () => ({ accessToken: FIXTURE_PUBLIC_TOKEN, styleUrl: `${suite.server.origin}/fixture/style.json` });

describe("the samples a detection round hands over", () => {
  // TREM frames stamped 31 s back stay out of every round; frames stamped about 3 s ahead stay out
  // while they are more than 2 s ahead of the round. NIED frames stamped now go in beside them.
  const cases = [
    { name: "31 s old", tremOffsetMs: -31_000 },
    // Sent 3.5 s ahead, so that a round a little after a frame sees it 3 s ahead.
    { name: "3 s ahead", tremOffsetMs: 3_500 },
  ];
  for (const { name, tremOffsetMs } of cases) {
    it(`leaves out TREM samples ${name} and keeps the NIED ones stamped now`, async () => {
      const size = { width: 960, height: 600 };
      const watch = await openHarness(size);
      await watch.page.evaluate((map) => {
        const page = globalThis as Page;
        page.__rounds = [];
        const client: DetectionClient = {
          run(frame: StationFrame, _useWorker: boolean, deliver: (result: StationResult) => void) {
            if (frame.kind === "motion") page.__rounds.push({ at: frame.observedAt, samples: frame.samples.map((s) => ({ id: s.id, observedAt: s.observedAt })) });
            deliver({ events: [], quarantined: new Set(), covered: new Set() });
          },
          reset() {},
        };
        page.__stations.mountHost(map, { mapProjection: "flat", showMapInfoBar: true, mapDefaultView: { longitude: 121, latitude: 24, zoom: 6, bearing: 0, pitch: 0 } }, client);
      }, settings());
      const nied = niedIds();
      await startHubFrames(watch, nied, tremOffsetMs);
      // Each send posts NIED and TREM together, so the NIED samples' time in a round tells which TREM
      // frame the round's samples were read beside: that frame was at least `ahead` ms ahead of them.
      const judged = (round: SeenRound, offset: number) => {
        const nied = round.samples.filter((s) => s.id.startsWith("intensity-station-"));
        const sent = Math.max(...nied.map((s) => s.observedAt));
        return { nied: nied.length, trem: round.samples.filter((s) => s.id.startsWith("trem-")).map((s) => s.id), ahead: sent + offset - round.at };
      };
      // A round with NIED samples in it beside a TREM frame 31 s old, or at least 3 s ahead (all rounds
      // so far are read in one turn).
      const qualifies = (round: SeenRound) => {
        const { nied, ahead } = judged(round, tremOffsetMs);
        return nied > 0 && (tremOffsetMs < 0 || ahead >= 3_000);
      };
      let rounds: SeenRound[] = [];
      await expect
        .poll(
          async () => {
            rounds = await watch.page.evaluate(() => (globalThis as Page).__rounds);
            return rounds.some(qualifies);
          },
          { timeout: EVENT_BUDGET_MS },
        )
        .toBe(true);
      // In every round that read NIED samples beside a TREM frame 31 s old or more than 2 s ahead, no TREM sample.
      const verdicts = rounds.map((round) => judged(round, tremOffsetMs)).filter((v) => v.nied > 0);
      expect(verdicts.filter((v) => (tremOffsetMs < 0 || v.ahead > 2_000) && v.trem.length > 0)).toEqual([]);
      // No round ever took a sample more than 2 s ahead of it.
      expect(rounds.flatMap((r) => r.samples.filter((s) => s.observedAt - r.at > 2_000))).toEqual([]);
      // The TREM frames themselves were taken: the feed bar shows TREM's frame time.
      await expect.poll(() => watch.page.textContent("[data-feed-source=trem] time"), { timeout: EVENT_BUDGET_MS }).toMatch(/^\d\d:\d\d:\d\d$/);
      expect(await findCutOffText(watch.page)).toEqual([]);
      await saveScreenshot(watch.page, `observation-round-samples-trem-${tremOffsetMs < 0 ? "old" : "ahead"}-${size.width}x${size.height}`);
      expect(watch.pageErrors).toEqual([]);
    }, TEST_BUDGET_MS);
  }
});

describe("reactions the detection reports", () => {
  for (const size of [{ width: 960, height: 600 }, { width: 1440, height: 960 }]) {
    it(`draws two stations 0.5° apart as two blinking cells, every 500 ms, with the card (${size.width}×${size.height})`, async () => {
      const watch = await openHarness(size);
      await watch.page.evaluate(async (map) => {
        const page = globalThis as Page;
        page.__blinks = [];
        page.__firstEventsAt = null;
        page.__reactionMap = null;
        // Every change of the cells' fill opacity is noted with its time.
        const mapboxgl = await page.__stations.mapLibrary();
        const prototype = mapboxgl.Map.prototype as unknown as { setPaintProperty(this: unknown, layer: string, name: string, value: unknown, options?: unknown): unknown };
        const original = prototype.setPaintProperty;
        prototype.setPaintProperty = function (layer, name, value, options) {
          if (layer === "station-reaction-fill" && name === "fill-opacity" && page.__firstEventsAt !== null) {
            page.__reactionMap = this as Page["__reactionMap"];
            page.__blinks.push({ value, at: performance.now() });
          }
          return original.call(this, layer, name, value, options);
        };
        // The scripted detection reports one event each round: two stations 0.5° apart, in two 1° cells.
        const client: DetectionClient = {
          run(frame: StationFrame, _useWorker: boolean, deliver: (result: StationResult) => void) {
            if (frame.kind !== "motion") return deliver({ events: [], quarantined: new Set(), covered: new Set() });
            const at = frame.observedAt;
            const sample = (id: string, label: string, longitude: number, intensity: number) => ({
              id,
              label,
              region: "合成区域",
              longitude,
              latitude: 23.6,
              intensity,
              observedAt: at,
              network: "TREM",
              reactionOnsetAt: at,
              reactionIntensity: intensity,
            });
            page.__firstEventsAt ??= performance.now();
            deliver({
              events: [{ id: "event-1:detected:0", level: "detected", samples: [sample("scripted-a", "合成甲", 120.8, 2.1), sample("scripted-b", "合成乙", 121.3, 1.8)] }],
              quarantined: new Set(),
              covered: new Set(),
            });
          },
          reset() {},
        };
        page.__stations.mountHost(map, { mapProjection: "flat", stationConnectionsEnabled: false, mapDefaultView: { longitude: 121, latitude: 23.6, zoom: 6.5, bearing: 0, pitch: 0 } }, client);
      }, settings());
      const card = await watch.page.waitForSelector(".station-reaction-card", { timeout: EVENT_BUDGET_MS });
      expect(await card.getAttribute("data-level")).toBe("detected");
      expect((await watch.page.textContent(".station-reaction-card__title"))!.trim()).toBe("检测到震动");
      // Four changes of the opacity after the cells were drawn: hidden, shown, hidden, shown.
      const seen = await watch.page.waitForFunction(
        () => {
          const page = globalThis as Page;
          if (page.__blinks.length < 4 || !page.__reactionMap) return null;
          const cells = page.__reactionMap.getSource("station-reaction")?.serialize().data.features ?? [];
          return { blinks: page.__blinks.slice(0, 4), first: page.__firstEventsAt!, cells: cells.map((c) => ({ id: c.id, level: c.properties.level })) };
        },
        undefined,
        { timeout: EVENT_BUDGET_MS, polling: 50 },
      );
      const { blinks, first, cells } = (await seen.jsonValue())!;
      expect(cells).toEqual([
        { id: "120:23", level: "detected" },
        { id: "121:23", level: "detected" },
      ]);
      expect(blinks.map((b) => b.value)).toEqual([0, 0.08, 0, 0.08]);
      // The n-th change comes no sooner than n × 500 ms after the cells appeared (a timer never fires early;
      // a millisecond allows for the clock's rounding).
      blinks.forEach((blink, index) => expect(blink.at - first).toBeGreaterThanOrEqual((index + 1) * 500 - 1));
      expect(await findCutOffText(watch.page)).toEqual([]);
      // Kept in a shown phase, to look at.
      await watch.page.waitForFunction(() => (globalThis as Page).__blinks.at(-1)?.value === 0.08, undefined, { timeout: EVENT_BUDGET_MS, polling: 20 });
      await saveScreenshot(watch.page, `observation-reaction-cells-${size.width}x${size.height}`);
      expect(watch.pageErrors).toEqual([]);
    }, TEST_BUDGET_MS);
  }
});
