import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__QUORVEL_CONFIG__ = { "page-maker-service": "http://127.0.0.1:8787" };
});

import { createPinia, setActivePinia } from "pinia";
import { scriptService, type ScriptedService } from "@/account/testing/scripted-service";
import { useAnnouncementsStore } from "./announcements";

const TOKEN = "T".repeat(43);
const READ_KEY = "quorvel.public-announcements.read.v1";

function item(sequence: number, extra: Record<string, unknown> = {}) {
  return {
    id: `n${sequence}`,
    sequence,
    title: `公告 ${sequence}`,
    body: "第一段\n第二段",
    author: null,
    publishedAt: "2026-12-01T08:00:00Z",
    readAt: null,
    ...extra,
  };
}

// Items newest first from `newest` down to `oldest`.
function range(newest: number, oldest: number) {
  const items = [];
  for (let sequence = newest; sequence >= oldest; sequence -= 1) items.push(item(sequence));
  return items;
}

let service: ScriptedService;

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
  service = scriptService();
});

afterEach(() => service.restore());

describe("loading", () => {
  it("refuses a page whose second item has no title, keeps the list and shows the load error", async () => {
    service.on("GET /v1/app/announcements", { body: { items: [item(3)], nextCursor: null } }, { body: { items: [item(5), { ...item(4), title: undefined }], nextCursor: null } });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    await store.refresh();
    expect(store.items.map((entry) => entry.id)).toEqual(["n3"]);
    await store.refresh();
    expect(store.items.map((entry) => entry.id)).toEqual(["n3"]);
    expect(store.error).toBe("announcements.loadFailed");
    expect(service.log[0]!.headers.authorization).toBe(`Bearer ${TOKEN}`);
  });

  it.each([
    ["101 items", { items: range(101, 1), nextCursor: null }],
    ["a fractional sequence", { items: [item(1.5)], nextCursor: null }],
    ["an unsafe sequence", { items: [item(2 ** 53)], nextCursor: null }],
    ["a bad time", { items: [item(1, { publishedAt: "soon" })], nextCursor: null }],
    ["a text cursor", { items: [item(1)], nextCursor: "1" }],
    ["no items", { nextCursor: null }],
  ])("refuses a page with %s", async (_name, page) => {
    service.on("GET /v1/app/announcements", { body: page });
    const store = useAnnouncementsStore();
    store.setContext(null, null);
    await store.refresh();
    expect(store.items).toEqual([]);
    expect(store.error).toBe("announcements.loadFailed");
  });

  it("fills the gap down to the known list and stops with the load error on a repeated cursor", async () => {
    const store = useAnnouncementsStore();
    store.setContext(null, null);
    service.on("GET /v1/app/announcements", { body: { items: range(2, 1), nextCursor: null } });
    await store.refresh();
    expect(store.items.map((entry) => entry.sequence)).toEqual([2, 1]);
    // Newer pages come; the second one repeats its cursor.
    service.on("GET /v1/app/announcements", (request) => {
      if (request.query === "") return { body: { items: range(10, 9), nextCursor: 9 } };
      return { body: { items: range(8, 7), nextCursor: 9 } };
    });
    await store.refresh();
    expect(store.error).toBe("announcements.loadFailed");
    expect(store.items.map((entry) => entry.sequence)).toEqual([2, 1]);
    expect(service.log.map((request) => request.query)).toEqual(["", "", "?before=9"]);
  });

  it("a gap is filled from older pages until the known newest is reached", async () => {
    const store = useAnnouncementsStore();
    store.setContext(null, null);
    service.on("GET /v1/app/announcements", { body: { items: range(2, 1), nextCursor: null } });
    await store.refresh();
    service.on("GET /v1/app/announcements", (request) => {
      if (request.query === "") return { body: { items: range(6, 5), nextCursor: 5 } };
      if (request.query === "?before=5") return { body: { items: range(4, 3), nextCursor: 3 } };
      return { body: { items: range(2, 1), nextCursor: null } };
    });
    await store.refresh();
    expect(store.items.map((entry) => entry.sequence)).toEqual([6, 5, 4, 3, 2, 1]);
    expect(store.error).toBeNull();
  });

  it("a 401 to a signed-in request empties the list", async () => {
    service.on("GET /v1/app/announcements", { body: { items: [item(1)], nextCursor: null } }, { status: 401 });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    await store.refresh();
    expect(store.items).toHaveLength(1);
    await store.refresh();
    expect(store.items).toEqual([]);
    expect(store.error).toBe("announcements.loadFailed");
  });

  it("switching the owner empties the list and drops the answer of the old one", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    service.on("GET /v1/app/announcements", async () => {
      await held;
      return { body: { items: [item(1)], nextCursor: null } };
    });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    const running = store.refresh();
    store.setContext("u2", "U".repeat(43));
    release();
    await running;
    expect(store.items).toEqual([]);
    expect(store.owner).toBe("u2");
  });
});

describe("pop-up and read state", () => {
  it("the newest unread item pops up once; dismissing it keeps it down", async () => {
    service.on("GET /v1/app/announcements", { body: { items: [item(2), item(1)], nextCursor: null } });
    const store = useAnnouncementsStore();
    store.setContext(null, null);
    await store.refresh();
    expect(store.popupId).toBe("n2");
    store.dismissPopup("n2");
    await store.refresh();
    expect(store.popupId).toBeNull();
  });

  it("signed out, a read id survives a reload and is never sent", async () => {
    service.on("GET /v1/app/announcements", { body: { items: [item(2), item(1)], nextCursor: null } });
    const store = useAnnouncementsStore();
    store.setContext(null, null);
    await store.refresh();
    await store.markRead(["n2", "unknown"]);
    expect(JSON.parse(localStorage.getItem(READ_KEY)!)).toEqual(["n2"]);
    // A reload: a new page store reads the local list.
    setActivePinia(createPinia());
    const again = useAnnouncementsStore();
    again.setContext(null, null);
    await again.refresh();
    expect(again.items.find((entry) => entry.id === "n2")?.readAt).toBe("2026-12-01T08:00:00Z");
    expect(again.unreadCount).toBe(1);
    expect(again.popupId).toBeNull();
    expect(service.log.every((request) => request.method === "GET")).toBe(true);
  });

  it("marking 250 items read posts 100, 100 and 50 ids and takes the receipts", async () => {
    service.on("GET /v1/app/announcements", (request) => {
      if (request.query === "") return { body: { items: range(250, 151), nextCursor: 151 } };
      if (request.query === "?before=151") return { body: { items: range(150, 51), nextCursor: 51 } };
      return { body: { items: range(50, 1), nextCursor: null } };
    });
    service.on("POST /v1/account/announcements/read", (request) => {
      const ids = (JSON.parse(request.body!) as { ids: string[] }).ids;
      return { body: { receipts: ids.map((id) => ({ id, readAt: "2026-12-02T00:00:00Z" })) } };
    });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    await store.markAllRead();
    const posts = service.of("POST /v1/account/announcements/read").map((request) => (JSON.parse(request.body!) as { ids: string[] }).ids.length);
    expect(posts).toEqual([100, 100, 50]);
    expect(store.unreadCount).toBe(0);
    expect(store.items).toHaveLength(250);
  });

  it("markAllRead stops with the load error when a cursor repeats", async () => {
    service.on("GET /v1/app/announcements", (request) => {
      if (request.query === "") return { body: { items: range(10, 9), nextCursor: 9 } };
      return { body: { items: range(8, 7), nextCursor: 9 } };
    });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    await store.markAllRead();
    expect(store.error).toBe("announcements.loadFailed");
    expect(service.of("GET /v1/app/announcements")).toHaveLength(2);
    expect(service.of("POST /v1/account/announcements/read")).toHaveLength(0);
  });

  it("a failed save shows the read error and leaves the items unread", async () => {
    service.on("GET /v1/app/announcements", { body: { items: [item(1)], nextCursor: null } });
    service.on("POST /v1/account/announcements/read", { status: 500 });
    const store = useAnnouncementsStore();
    store.setContext("u1", TOKEN);
    await store.refresh();
    await store.markRead(["n1"]);
    expect(store.error).toBe("announcements.readFailed");
    expect(store.unreadCount).toBe(1);
  });
});
