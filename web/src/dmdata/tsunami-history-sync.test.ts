import { DOMParser as XmlDomParser } from "@xmldom/xmldom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { DmdataDelivery } from "./dmdata-types";
import { readDmdataReport } from "./report-reader";
import "./tsunami-telegrams";
import { createTsunamiHistorySync, TSUNAMI_SYNC_RETRY_MS, type TsunamiSyncDeps } from "./tsunami-history-sync";
import { tsunamiObservationDelivery, tsunamiWarningDelivery } from "./testing/tsunami-telegrams";

beforeAll(() => {
  vi.stubGlobal("DOMParser", XmlDomParser);
});

const NOW = Date.parse("2026-12-14T08:00:00Z");
const minutesAgo = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

interface Stored {
  delivery: DmdataDelivery;
  title: string;
  eventId: string;
}

// The history as the back end lists it: newest first, `pageSize` a page.
class FakeHistory {
  stored: Stored[] = [];
  requests: string[] = [];
  failList: string | null = null;
  constructor(private pageSize = 2) {}

  add(delivery: DmdataDelivery, receivedAt: string, title: string, eventId = "20261214162955"): void {
    this.stored.push({ delivery: { ...delivery, receivedAt }, title, eventId });
    this.stored.sort((a, b) => Date.parse(b.delivery.receivedAt) - Date.parse(a.delivery.receivedAt));
  }

  request = async (action: string, input: unknown): Promise<unknown> => {
    const query = input as { type?: string; cursorToken?: string; id?: string };
    this.requests.push(action === "history_list" ? `list ${query.type} ${query.cursorToken ?? "-"}` : `read ${query.id}`);
    if (action === "history_read") {
      const found = this.stored.find((entry) => entry.delivery.id === query.id);
      if (!found) throw new Error("http_404");
      return found.delivery;
    }
    if (this.failList) throw new Error(this.failList);
    const matching = this.stored.filter((entry) => entry.delivery.head.type === query.type);
    const from = Number(query.cursorToken) || 0;
    const page = matching.slice(from, from + this.pageSize);
    return {
      items: page.map((entry) => ({
        id: entry.delivery.id,
        head: { type: entry.delivery.head.type, test: false },
        xmlReport: { head: { title: entry.title, eventId: entry.eventId, serial: "", reportDateTime: "" } },
        receivedAt: entry.delivery.receivedAt,
      })),
      nextToken: from + this.pageSize < matching.length ? String(from + this.pageSize) : null,
    };
  };
}

function harness(history: FakeHistory) {
  let now = NOW - 10 * 60_000;
  const timers: Array<{ callback: () => void; ms: number }> = [];
  const read = new Set<string>();
  const ingested: string[] = [];
  const deps: TsunamiSyncDeps = {
    request: history.request,
    ingest: (delivery) => {
      expect(delivery.historical).toBe(true);
      read.add(delivery.id);
      ingested.push(delivery.id);
      return readDmdataReport(delivery);
    },
    isRead: (id) => read.has(id),
    now: () => now,
    setTimer: (callback, ms) => {
      const timer = { callback, ms };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      const at = timers.indexOf(handle as (typeof timers)[number]);
      if (at >= 0) timers.splice(at, 1);
    },
  };
  const sync = createTsunamiHistorySync(deps);
  return { sync, timers, ingested, read, setNow: (value: number) => (now = value) };
}

describe("tsunami history sync", () => {
  it("after a 10-minute gap reads every VTSE41 of the gap and only the newest before it, then VTSE51 and VTSE52", async () => {
    const history = new FakeHistory(2);
    history.add(tsunamiWarningDelivery({}, "w-old"), minutesAgo(40), "津波警報・注意報・予報");
    history.add(tsunamiWarningDelivery({}, "w-before"), minutesAgo(20), "津波警報・注意報・予報");
    history.add(tsunamiObservationDelivery("o-old"), minutesAgo(30), "津波観測に関する情報");
    history.add(tsunamiObservationDelivery("off-1", "VTSE52"), minutesAgo(25), "沖合の津波観測に関する情報");
    const { sync, ingested, setNow } = harness(history);
    setNow(NOW - 15 * 60_000);
    sync.setKey([1, 7, "2026-12-14T07:45:00Z"]);
    await sync.idle();
    expect(ingested).toEqual(["w-before", "o-old", "off-1"]);
    // The connection drops at NOW - 10 min and comes back at NOW; meanwhile more arrived.
    setNow(NOW - 10 * 60_000);
    sync.setKey(null);
    history.add(tsunamiWarningDelivery({}, "w-gap1"), minutesAgo(8), "津波警報・注意報・予報");
    history.add(tsunamiWarningDelivery({}, "w-gap2"), minutesAgo(3), "津波警報・注意報・予報");
    history.add(tsunamiObservationDelivery("o-gap"), minutesAgo(2), "津波観測に関する情報");
    history.add(tsunamiObservationDelivery("o-other", "VTSE51", "20261201000000"), minutesAgo(1), "津波観測に関する情報", "20261201000000");
    setNow(NOW);
    ingested.length = 0;
    history.requests.length = 0;
    sync.setKey([1, 8, "2026-12-14T08:00:00Z"]);
    await sync.idle();
    expect(ingested).toEqual(["w-gap2", "w-gap1", "o-gap"]);
    // Two VTSE41 pages: the first ends inside the gap, the second before it.
    expect(history.requests).toEqual([
      "list VTSE41 -",
      "read w-gap2",
      "read w-gap1",
      "list VTSE41 2",
      "list VTSE51 -",
      "read o-gap",
      "list VTSE51 2",
      "list VTSE52 -",
    ]);
    expect(sync.error.value).toBeNull();
  });

  it("reads the newest warning before the gap on the first connection", async () => {
    const history = new FakeHistory(5);
    history.add(tsunamiWarningDelivery({}, "w-old"), minutesAgo(40), "津波警報・注意報・予報");
    history.add(tsunamiWarningDelivery({}, "w-new"), minutesAgo(20), "津波警報・注意報・予報");
    const { sync, ingested } = harness(history);
    sync.setKey([1, 1, "x"]);
    await sync.idle();
    expect(ingested).toEqual(["w-new"]);
    expect(history.requests).toEqual(["list VTSE41 -", "read w-new", "list VTSE51 -", "list VTSE52 -"]);
  });

  it.each([
    ["http_403", false],
    ["http_401", false],
    ["missing_key", false],
    ["network", true],
  ])("keeps %s as the error, retried: %s", async (code, retried) => {
    const history = new FakeHistory();
    history.failList = code;
    const { sync, timers } = harness(history);
    sync.setKey([1, 1, "x"]);
    await sync.idle();
    expect(sync.error.value).toBe(code);
    expect(timers.map((timer) => timer.ms)).toEqual(retried ? [TSUNAMI_SYNC_RETRY_MS] : []);
    if (retried) {
      history.failList = null;
      timers.shift()!.callback();
      await sync.idle();
      expect(sync.error.value).toBeNull();
    }
  });

  it("fails a repeated cursor with invalid_cursor", async () => {
    const history = new FakeHistory(1);
    history.add(tsunamiWarningDelivery({}, "w1"), minutesAgo(1), "t");
    history.add(tsunamiWarningDelivery({}, "w2"), minutesAgo(2), "t");
    const request = history.request;
    history.request = async (action, input) => {
      const answer = (await request(action, input)) as { nextToken?: unknown };
      if (action === "history_list") answer.nextToken = "same";
      return answer;
    };
    const { sync, setNow } = harness(history);
    setNow(NOW - 60 * 60_000);
    sync.setKey([1, 1, "x"]);
    await sync.idle();
    expect(sync.error.value).toBe("invalid_cursor");
  });

  it("fails an answer of another type or a telegram with no tsunami record with invalid_response", async () => {
    const history = new FakeHistory();
    history.add({ ...tsunamiWarningDelivery({}, "w1"), classification: "eew.forecast" }, minutesAgo(1), "t");
    const { sync } = harness(history);
    sync.setKey([1, 1, "x"]);
    await sync.idle();
    expect(sync.error.value).toBe("invalid_response");

    const empty = new FakeHistory();
    empty.add(tsunamiWarningDelivery({ items: [] }, "w2"), minutesAgo(1), "t");
    const second = harness(empty);
    second.sync.setKey([1, 1, "x"]);
    await second.sync.idle();
    expect(second.sync.error.value).toBe("invalid_response");
  });

  it("stops an older run quietly when the key changes", async () => {
    const history = new FakeHistory();
    history.add(tsunamiWarningDelivery({}, "w1"), minutesAgo(1), "t");
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const request = history.request;
    let first = true;
    history.request = async (action, input) => {
      if (first) {
        first = false;
        await gate;
        throw new Error("network");
      }
      return request(action, input);
    };
    const { sync, timers, ingested } = harness(history);
    sync.setKey([1, 1, "x"]);
    const older = sync.idle();
    sync.setKey([1, 2, "y"]);
    await sync.idle();
    release();
    await older;
    expect(sync.error.value).toBeNull();
    expect(timers).toEqual([]);
    expect(ingested).toEqual(["w1"]);
  });
});
