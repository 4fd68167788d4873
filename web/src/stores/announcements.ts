// The announcements store (id "announcements"): the maker's announcements,
// newest first, their read state and the one to pop up.
//
// Contract:
// - The list belongs to an owner (user id, or null signed out) and a session
//   token; `setContext` with another of either empties it and cancels what
//   runs (late answers are dropped by generation). The token is kept outside
//   the state, which the relay mirrors to other windows.
// - A page is taken whole or not at all; a failed load keeps the list and sets
//   "announcements.loadFailed"; 401/403 to a signed-in request empties it.
// - Paging stops with the load error when a cursor is not below the one
//   before it, so a service repeating a cursor cannot keep the page loading.
// - Read state: on the service when signed in (batches of 100), else in the
//   local read list, which is never sent.

import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import {
  announcementRequest,
  AnnouncementHttpError,
  ANNOUNCEMENT_PAGE_LIMIT,
  readAnnouncementPage,
  readReceipts,
  type Announcement,
  type AnnouncementPage,
} from "@/account/announcement-page";
import { createSerialQueue } from "@/platform/serial-queue";

type AnnouncementError = "announcements.loadFailed" | "announcements.readFailed";

const LOCAL_READ_LIMIT = 2_000;
// No inbox has more pages than this; a service that keeps answering is cut off.
const PAGE_WALK_LIMIT = 500;

function readLocalReadList(): string[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(LOCAL_STORAGE.publicAnnouncementsRead) ?? "[]") as unknown;
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((id): id is string => typeof id === "string" && id.length <= 128).slice(-LOCAL_READ_LIMIT);
  } catch {
    return [];
  }
}

function writeLocalReadList(ids: string[]): void {
  try {
    localStorage.setItem(LOCAL_STORAGE.publicAnnouncementsRead, JSON.stringify(ids.slice(-LOCAL_READ_LIMIT)));
  } catch {
    // storage unavailable: the read state holds for this run
  }
}

class CursorLoopError extends Error {}

let contextToken: string | null = null;

export const useAnnouncementsStore = defineStore("announcements", () => {
  const items = ref<Announcement[]>([]);
  const owner = ref<string | null>(null);
  const nextCursor = ref<number | null>(null);
  const pending = ref(false);
  const saving = ref(false);
  const error = ref<AnnouncementError | null>(null);
  const popupId = ref<string | null>(null);
  const unreadCount = computed(() => items.value.filter((item) => item.readAt === null).length);

  let generation = 0;
  let controller = new AbortController();
  let refreshing: Promise<void> | null = null;
  let saveTail: Promise<void> = Promise.resolve();
  const saves = createSerialQueue();
  const dismissed = new Set<string>();

  function setContext(nextOwner: string | null, token: string | null): void {
    if (nextOwner === owner.value && token === contextToken) return;
    generation += 1;
    controller.abort();
    controller = new AbortController();
    owner.value = nextOwner;
    contextToken = token;
    items.value = [];
    nextCursor.value = null;
    pending.value = false;
    saving.value = false;
    error.value = null;
    popupId.value = null;
    refreshing = null;
  }

  function current(mine: number): boolean {
    return mine === generation;
  }

  function failed(mine: number, failure: unknown, kind: AnnouncementError): void {
    if (!current(mine)) return;
    if (contextToken && failure instanceof AnnouncementHttpError && (failure.status === 401 || failure.status === 403)) {
      items.value = [];
      nextCursor.value = null;
      popupId.value = null;
    }
    error.value = kind;
  }

  async function fetchPage(before: number | null): Promise<AnnouncementPage> {
    const query = before === null ? "" : `?before=${before}`;
    return readAnnouncementPage(await announcementRequest(`/v1/app/announcements${query}`, contextToken, undefined, controller.signal));
  }

  function withLocalReads(page: Announcement[]): Announcement[] {
    if (contextToken) return page;
    const read = new Set(readLocalReadList());
    return page.map((item) => (item.readAt === null && read.has(item.id) ? { ...item, readAt: item.publishedAt } : item));
  }

  function merge(page: Announcement[]): void {
    const byId = new Map(items.value.map((item) => [item.id, item]));
    for (const item of withLocalReads(page)) byId.set(item.id, item);
    items.value = [...byId.values()].sort((a, b) => b.sequence - a.sequence);
  }

  function choosePopup(): void {
    const newest = items.value[0];
    if (!newest || newest.readAt !== null || dismissed.has(newest.id) || popupId.value !== null) return;
    popupId.value = newest.id;
  }

  // The page before `cursor`, checked to move on.
  async function olderPage(cursor: number): Promise<AnnouncementPage> {
    const page = await fetchPage(cursor);
    if (page.nextCursor !== null && page.nextCursor >= cursor) throw new CursorLoopError("Cursor did not advance");
    return page;
  }

  async function loadFirst(mine: number): Promise<void> {
    const newestKnown = items.value.length > 0 ? items.value[0]!.sequence : null;
    let page = await fetchPage(null);
    if (!current(mine)) return;
    const collected = [...page.items];
    let cursor = page.nextCursor;
    // Older pages until the known list is reached, so that no gap opens.
    for (let walked = 0; newestKnown !== null && cursor !== null; walked += 1) {
      const last = page.items[page.items.length - 1];
      if (!last || last.sequence <= newestKnown) break;
      if (walked >= PAGE_WALK_LIMIT) throw new CursorLoopError("Too many pages");
      page = await olderPage(cursor);
      if (!current(mine)) return;
      collected.push(...page.items);
      cursor = page.nextCursor;
    }
    merge(collected);
    if (newestKnown === null || nextCursor.value === null) nextCursor.value = cursor;
    error.value = null;
    choosePopup();
  }

  function refresh(): Promise<void> {
    if (refreshing) return refreshing;
    const mine = generation;
    pending.value = true;
    const run = (async () => {
      try {
        await saveTail;
        if (!current(mine)) return;
        await loadFirst(mine);
      } catch (failure) {
        failed(mine, failure, "announcements.loadFailed");
      } finally {
        if (current(mine)) {
          pending.value = false;
          refreshing = null;
        }
      }
    })();
    refreshing = run;
    return run;
  }

  async function loadMore(): Promise<void> {
    const cursor = nextCursor.value;
    if (cursor === null) return;
    const mine = generation;
    pending.value = true;
    try {
      const page = await olderPage(cursor);
      if (!current(mine)) return;
      merge(page.items);
      nextCursor.value = page.nextCursor;
      error.value = null;
    } catch (failure) {
      failed(mine, failure, "announcements.loadFailed");
      throw failure;
    } finally {
      if (current(mine)) pending.value = false;
    }
  }

  async function saveRead(ids: string[], mine: number): Promise<void> {
    if (!contextToken) {
      const now = new Date().toISOString();
      const wanted = new Set(ids);
      writeLocalReadList([...new Set([...readLocalReadList(), ...ids])]);
      items.value = items.value.map((item) => (wanted.has(item.id) ? { ...item, readAt: now } : item));
      return;
    }
    for (let start = 0; start < ids.length; start += ANNOUNCEMENT_PAGE_LIMIT) {
      const batch = ids.slice(start, start + ANNOUNCEMENT_PAGE_LIMIT);
      const receipts = readReceipts(await announcementRequest("/v1/account/announcements/read", contextToken, { ids: batch }, controller.signal));
      if (!current(mine)) return;
      const readAt = new Map(receipts.map((receipt) => [receipt.id, receipt.readAt]));
      items.value = items.value.map((item) => (readAt.has(item.id) && item.readAt === null ? { ...item, readAt: readAt.get(item.id)! } : item));
    }
  }

  function markRead(ids: string[]): Promise<void> {
    const mine = generation;
    const run = saves.run(async () => {
      if (!current(mine)) return;
      const unread = new Set(items.value.filter((item) => item.readAt === null).map((item) => item.id));
      const wanted = [...new Set(ids.filter((id) => typeof id === "string" && unread.has(id)))];
      if (wanted.length === 0) return;
      saving.value = true;
      try {
        await saveRead(wanted, mine);
      } catch (failure) {
        if (current(mine)) error.value = "announcements.readFailed";
        if (failure instanceof AnnouncementHttpError) failed(mine, failure, "announcements.readFailed");
      } finally {
        if (current(mine)) saving.value = false;
      }
    });
    saveTail = run.catch(() => undefined);
    return run;
  }

  async function markAllRead(): Promise<void> {
    const mine = generation;
    await refresh();
    if (!current(mine) || error.value === "announcements.loadFailed") return;
    for (let walked = 0; nextCursor.value !== null; walked += 1) {
      if (walked >= PAGE_WALK_LIMIT) {
        error.value = "announcements.loadFailed";
        return;
      }
      try {
        await loadMore();
      } catch {
        return;
      }
      if (!current(mine)) return;
    }
    await markRead(items.value.filter((item) => item.readAt === null).map((item) => item.id));
  }

  function dismissPopup(id: string): void {
    dismissed.add(id);
    if (popupId.value === id) popupId.value = null;
  }

  return {
    items,
    owner,
    nextCursor,
    pending,
    saving,
    error,
    popupId,
    unreadCount,
    setContext,
    refresh,
    loadMore,
    markRead,
    markAllRead,
    dismissPopup,
  };
});
