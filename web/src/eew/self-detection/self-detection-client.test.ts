import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HypEvent, OfficialReference } from "@/seismic/hypocentre/records";
import {
  announcementBody,
  startSelfDetection,
  type PresentedPayload,
  type SelfDetectionClient,
  type SelfDetectionConditions,
} from "./self-detection-client";
import { readSelfDetectedSnapshot, type SelfDetectedEvent } from "./self-detected-schema";
import { CLOUD_EVENT_ID, cloudEvent, cloudSnapshot, isoTime } from "./testing/cloud-events";

const START = Date.parse("2026-12-15T04:00:00.000Z");
const BASE = "http://127.0.0.1:9";
const ID = CLOUD_EVENT_ID;
const iso = isoTime;
const snapshot = cloudSnapshot;

type Route = () => Response;

// The maker's service as the page sees it: one scripted answer per path and a log.
function scriptedService() {
  const routes = new Map<string, Route>();
  const log: string[] = [];
  const fetcher = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    log.push(`${url.pathname} ${new Headers(init?.headers).get("accept") ?? ""}`.trim());
    const route = routes.get(url.pathname);
    if (!route) return new Response("", { status: 404 });
    return route();
  });
  const json = (body: () => unknown, type = "application/vnd.quorvel.eew-with-evidence+json") => () =>
    new Response(JSON.stringify(body()), { status: 200, headers: { "content-type": type } });
  return { routes, log, fetch: fetcher as unknown as typeof fetch, json };
}

function harness(options: { history?: unknown; presenter?: (events: HypEvent[], refs: OfficialReference[]) => HypEvent[] } = {}) {
  const service = scriptedService();
  const sent: PresentedPayload[] = [];
  const notices: Array<{ body: string; notice: unknown }> = [];
  const cues: string[] = [];
  const attention: string[] = [];
  let reveals = 0;
  const conditions: SelfDetectionConditions = { replay: false, archive: false, simulation: false, online: true, ready: true };
  const cancelled: string[] = [];
  let client: SelfDetectionClient | null = null;
  const start = () => {
    client = startSelfDetection({
      fetch: service.fetch,
      now: () => Date.now(),
      baseUrl: () => BASE,
      history: async () => options.history ?? null,
      send: (payload) => sent.push(payload),
      notify: (body, notice) => notices.push({ body, notice }),
      raiseAttention: (label) => attention.push(label),
      playCue: (cue) => cues.push(cue),
      reveal: () => (reveals += 1),
      presenter: {
        present: (events, refs) => (options.presenter ? options.presenter(events, [...refs]) : events),
        cancel: (id) => cancelled.push(id),
      },
      evidenceCheck: (value: unknown, eventId: string): value is never =>
        typeof value === "object" && value !== null && (value as { eventId?: unknown }).eventId === eventId,
      hiddenBehindLocal: () => false,
      conditions: () => ({ ...conditions }),
    });
    return client;
  };
  return { service, sent, notices, cues, attention, conditions, cancelled, start, reveals: () => reveals };
}

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const shownIds = (client: SelfDetectionClient) => client.view().shown.map((report) => `${report.event.id}#${report.reportNumber}`);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("self-detection client against a scripted service", () => {
  it("announces one revision once across two polls, with the evidence media type asked for", async () => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({}, START)])));
    const client = h.start();
    await settle(0);
    await settle(2_000);
    expect(h.service.log).toEqual([
      "/api/v1/quorvel-eew/current application/vnd.quorvel.eew-with-evidence+json",
      "/api/v1/quorvel-eew/current application/vnd.quorvel.eew-with-evidence+json",
    ]);
    expect(h.notices).toHaveLength(1);
    expect(JSON.stringify(h.notices[0])).toBe(
      JSON.stringify({
        body: "雀维自感测 · 第 1 报\n宫城县近海 · 震级未知",
        notice: {
          source: "self-detected",
          eventId: `quorvel-self:${ID}`,
          revision: 1,
          issuedAt: START - 1_000,
          status: "update",
          isTest: false,
          expiresAt: START + 200_000,
        },
      }),
    );
    expect(h.attention).toEqual(["有新的雀维自感测"]);
    expect(h.cues).toEqual(["hyp-new"]);
    expect(h.reveals()).toBe(1);
    expect(shownIds(client)).toEqual([`quorvel-self:${ID}#1`]);
    const last = h.sent.at(-1)!;
    expect(JSON.stringify([last.enabled, last.hiddenIds, last.hiddenRevisions, last.events?.length])).toBe("[true,[],[],1]");
    client.stop();
  });

  it("announces a further revision as an update with its magnitude", async () => {
    const h = harness();
    let revision = 1;
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() =>
      snapshot([cloudEvent(revision === 1 ? {} : { revision: 2, magnitude: 5, issuedAt: iso(Date.now() - 500) }, START)]),
    ));
    const client = h.start();
    await settle(0);
    revision = 2;
    await settle(2_000);
    expect(h.notices.map((entry) => entry.body)).toEqual(["雀维自感测 · 第 1 报\n宫城县近海 · 震级未知", "雀维自感测 · 第 2 报\n宫城县近海 · M5.0"]);
    expect(h.notices.map((entry) => (entry.notice as { status: string }).status)).toEqual(["update", "update"]);
    // An update plays no cue of its own.
    expect(h.cues).toEqual(["hyp-new"]);
    client.stop();
  });

  it("announces the end of an active event once, shows it 5 s, then drops it", async () => {
    const h = harness();
    let ended = false;
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() =>
      snapshot([ended ? cloudEvent({ revision: 2, status: "ended", isFinal: true, issuedAt: iso(START + 2_000) }, START) : cloudEvent({}, START)]),
    ));
    const client = h.start();
    await settle(0);
    ended = true;
    await settle(2_000);
    await settle(2_000);
    expect(h.notices.map((entry) => (entry.notice as { status: string }).status)).toEqual(["update", "final"]);
    expect(h.cues).toEqual(["hyp-new", "eew-final"]);
    expect(shownIds(client)).toEqual([`quorvel-self:${ID}#2`]);
    await settle(4_000);
    expect(shownIds(client)).toEqual([]);
    expect(h.notices).toHaveLength(2);
    client.stop();
  });

  it("drops an active event silently once its expiry passes", async () => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({ expiresAt: iso(START + 3_000) }, START)])));
    const client = h.start();
    await settle(0);
    expect(shownIds(client)).toHaveLength(1);
    await settle(4_000);
    expect(shownIds(client)).toEqual([]);
    expect(h.notices).toHaveLength(1);
    expect(h.cues).toEqual(["hyp-new"]);
    client.stop();
  });

  it("refuses a snapshot of 133 events and keeps the last good lists", async () => {
    const h = harness();
    let many = false;
    const ids = Array.from({ length: 133 }, (_, index) => `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`);
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() =>
      snapshot(many ? ids.map((id) => cloudEvent({ id }, START)) : [cloudEvent({}, START)]),
    ));
    const client = h.start();
    await settle(0);
    many = true;
    const sentBefore = h.sent.length;
    await settle(2_000);
    expect(client.view().lastError).toBe("Invalid self-detection snapshot");
    expect(client.view().stale).toBe(true);
    expect(shownIds(client)).toEqual([`quorvel-self:${ID}#1`]);
    expect(h.notices).toHaveLength(1);
    expect(h.sent.length).toBe(sentBefore);
    // The last good list stays until 15 s after the last success.
    await settle(10_000);
    expect(shownIds(client)).toHaveLength(1);
    await settle(3_000);
    expect(shownIds(client)).toEqual([]);
    client.stop();
  });

  it.each([
    ["31 s old association", -31_000, "unknown", false],
    ["fresh association", -1_000, "quorvel-cloud", true],
  ])("%s: evidence and provenance", async (_name, age, provenance, withEvidence) => {
    const h = harness();
    const entry = { schemaVersion: 1, eventId: `quorvel-self:${ID}`, revision: 1, generatedAt: START - 1_000 };
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => ({
      current: snapshot([cloudEvent({ provenance: "quorvel-cloud" }, START)]),
      association: { schemaVersion: 2, serverTime: Date.now() + age, events: [entry] },
    })));
    const client = h.start();
    await settle(0);
    const report = client.view().shown[0]!;
    expect(report.event.publishedLocation?.provenance).toBe(provenance);
    expect(report.event.presentationEvidence !== undefined).toBe(withEvidence);
    client.stop();
  });

  it("fetches the association separately for automatic events, and a failed one gives no evidence", async () => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({ provenance: "quorvel-cloud" }, START)]), "application/json"));
    h.service.routes.set("/api/v1/quorvel-eew/association-v2", () => new Response("not json", { status: 200 }));
    const client = h.start();
    await settle(0);
    expect(h.service.log).toEqual(["/api/v1/quorvel-eew/current application/vnd.quorvel.eew-with-evidence+json", "/api/v1/quorvel-eew/association-v2"]);
    expect(client.view().shown.map((report) => report.event.publishedLocation?.provenance)).toEqual(["unknown"]);
    client.stop();
  });

  it("during a replay shows, announces and enables nothing, and polls at once when it ends", async () => {
    const h = harness();
    h.conditions.replay = true;
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({ issuedAt: iso(Date.now() - 1_000) }, START)])));
    const client = h.start();
    await settle(4_000);
    expect(h.service.log).toEqual([]);
    expect(h.notices).toEqual([]);
    expect(h.sent.every((payload) => !payload.enabled)).toBe(true);
    expect(shownIds(client)).toEqual([]);
    h.conditions.replay = false;
    client.conditionsChanged();
    await settle(0);
    expect(h.service.log).toHaveLength(1);
    expect(shownIds(client)).toHaveLength(1);
    h.conditions.replay = true;
    client.conditionsChanged();
    expect(shownIds(client)).toEqual([]);
    expect(h.sent.at(-1)).toEqual({ enabled: false });
    client.stop();
  });

  it("notices a replay at the next presentation without being told", async () => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({}, START)])));
    const client = h.start();
    await settle(0);
    expect(shownIds(client)).toHaveLength(1);
    h.conditions.replay = true;
    await settle(2_000);
    expect(shownIds(client)).toEqual([]);
    expect(h.sent.at(-1)).toEqual({ enabled: false });
    client.stop();
  });

  it("a poll answered after a replay started is dropped", async () => {
    const h = harness();
    let release: (() => void) | null = null;
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({}, START)])));
    const slow = h.service.fetch;
    const gated = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      await new Promise<void>((resolve) => (release = resolve));
      return slow(input, init);
    });
    (h.service as { fetch: typeof fetch }).fetch = gated as unknown as typeof fetch;
    const client = h.start();
    await settle(0);
    h.conditions.replay = true;
    client.conditionsChanged();
    release!();
    await settle(0);
    expect(h.notices).toEqual([]);
    expect(shownIds(client)).toEqual([]);
    client.stop();
  });

  it.each([
    ["a non-OK status", () => new Response("busy", { status: 503 }), "Self-detection feed: 503"],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 }), "Invalid self-detection snapshot"],
  ])("%s fails the poll", async (_name, route, error) => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", route);
    const client = h.start();
    await settle(0);
    expect(client.view().lastError).toBe(error);
    expect(client.view().stale).toBe(true);
    client.stop();
  });

  it.each(["application/vnd.quorvel.eew-with-evidence+json", "application/json"])(
    "cancels an oversized %s body unread",
    async (type) => {
      const h = harness();
      let pulled = 0;
      const chunk = new Uint8Array(1_000_000).fill(0x20);
      h.service.routes.set("/api/v1/quorvel-eew/current", () => {
        const body = new ReadableStream<Uint8Array>({
          pull(controller) {
            pulled += 1;
            controller.enqueue(chunk);
            if (pulled >= 20) controller.close();
          },
        });
        return new Response(body, { status: 200, headers: { "content-type": type } });
      });
      const client = h.start();
      await settle(0);
      expect(client.view().lastError).toBe("Self-detection feed: response too large");
      expect(pulled).toBeLessThan(8);
      client.stop();
    },
  );

  it("ingests the back end's history silently so a restart announces nothing old", async () => {
    const event = cloudEvent({}, START);
    const h = harness({ history: snapshot([event]) });
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([event])));
    const client = h.start();
    await settle(0);
    expect(h.service.log).toHaveLength(1);
    expect(h.notices).toEqual([]);
    expect(shownIds(client)).toEqual([`quorvel-self:${ID}#1`]);
    client.stop();
  });

  it("hides events an official warning explains, and a cancel takes the warning back", async () => {
    const h = harness({
      presenter: (events, refs) => events.map((event) => ({ ...event, supersededBy: refs[0]?.id ?? null })),
    });
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({}, START)])));
    const client = h.start();
    await settle(0);
    const record = {
      source: { id: "jma" },
      sourceEventId: "20261215130000",
      revision: 1,
      messageType: "new",
      issuedAt: iso(START - 2_000),
      originAt: iso(START - 8_000),
      receivedAt: iso(START - 1_500),
      isTest: false,
      epicenter: "宫城县近海",
      calculationMethod: "normal",
      latitude: 38.2,
      longitude: 142.1,
      depthKm: 40,
      magnitude: 5.1,
      expiresAt: null,
    };
    const section = (data: typeof record) => ({ data });
    client.observeEewSection(section(record));
    expect(client.view().visible).toEqual([]);
    expect(client.view().shown[0]?.event.supersededBy).toBe("official:jma:20261215130000");
    expect(JSON.stringify([h.sent.at(-1)!.hiddenIds, h.sent.at(-1)!.hiddenRevisions])).toBe(`[["${ID}"],[{"id":"${ID}","revision":1}]]`);
    client.observeEewSection(section({ ...record, messageType: "cancel" }));
    expect(h.cancelled).toEqual(["official:jma:20261215130000"]);
    expect(client.view().visible).toHaveLength(1);
    client.stop();
  });

  it("stopping sends enabled false once and ends polling", async () => {
    const h = harness();
    h.service.routes.set("/api/v1/quorvel-eew/current", h.service.json(() => snapshot([cloudEvent({}, START)])));
    const client = h.start();
    await settle(0);
    client.stop();
    await settle(6_000);
    expect(h.service.log).toHaveLength(1);
    expect(h.sent.at(-1)).toEqual({ enabled: false });
    expect(shownIds(client)).toEqual([]);
  });
});

describe("self-detected snapshot checks", () => {
  const now = START;
  it.each([
    ["a valid snapshot", snapshot([cloudEvent({}, now)]), true],
    ["another member", snapshot([{ ...cloudEvent({}, now), extra: 1 } as SelfDetectedEvent]), false],
    ["an upper-case id", snapshot([cloudEvent({ id: ID.toUpperCase() }, now)]), false],
    ["a time with an offset", snapshot([cloudEvent({ issuedAt: "2026-12-15T12:59:59+09:00" }, now)]), false],
    ["an impossible date", snapshot([cloudEvent({ occurredAt: "2026-02-30T00:00:00Z" }, now)]), false],
    ["expiry before occurrence", snapshot([cloudEvent({ expiresAt: iso(now - 6_000) }, now)]), false],
    ["automatic expiry over 300 s after issue", snapshot([cloudEvent({ provenance: "quorvel-cloud", expiresAt: iso(now + 299_500) }, now)]), false],
    ["manual expiry within 300 s of occurrence", snapshot([cloudEvent({ expiresAt: iso(now + 295_000) }, now)]), true],
    ["a repeated id", snapshot([cloudEvent({}, now), cloudEvent({ revision: 2 }, now)]), false],
    ["magnitude out of range", snapshot([cloudEvent({ magnitude: 100 }, now)]), false],
    ["an empty epicentre", snapshot([cloudEvent({ epicenter: "" }, now)]), false],
    ["a server time that is not UTC", { serverTime: "2026-12-15T13:00:00+09:00", events: [] }, false],
  ])("%s", (_name, value, valid) => {
    expect(readSelfDetectedSnapshot(value) !== null).toBe(valid);
  });

  it.each([
    [4.25, "宫城县近海 · M4.25"],
    [7, "宫城县近海 · M7.0"],
    [null, "宫城县近海 · 震级未知"],
  ])("magnitude %s reads %s", (magnitude, line) => {
    const report = {
      reportNumber: 3,
      reportedAt: 0,
      cue: "hyp-new" as const,
      event: { magnitude, publishedLocation: { epicenter: "宫城县近海" } } as unknown as HypEvent,
    };
    expect(announcementBody(report)).toBe(`雀维自感测 · 第 3 报\n${line}`);
  });
});
