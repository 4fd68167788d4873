// Loading the announcements: the newest page and, when a list is already
// known, the older pages down to it so that no gap opens; older pages on
// demand. A page is taken whole or not at all; paging stops with the load
// error when a cursor is not below the one before it.

import { announcementRequest, readAnnouncementPage, type Announcement, type AnnouncementPage } from "@/account/announcement-page";
import { failed, isCurrent, ownerToken, PAGE_WALK_LIMIT, readLocalReadList, type AnnouncementsState } from "./announcements-state";

class CursorLoopError extends Error {}

async function fetchPage(store: AnnouncementsState, before: number | null): Promise<AnnouncementPage> {
  const query = before === null ? "" : `?before=${before}`;
  return readAnnouncementPage(await announcementRequest(`/v1/app/announcements${query}`, ownerToken(), undefined, store.controller.signal));
}

// The page before `cursor`, checked to move on.
async function olderPage(store: AnnouncementsState, cursor: number): Promise<AnnouncementPage> {
  const page = await fetchPage(store, cursor);
  if (page.nextCursor !== null && page.nextCursor >= cursor) throw new CursorLoopError("Cursor did not advance");
  return page;
}

function withLocalReads(page: Announcement[]): Announcement[] {
  if (ownerToken()) return page;
  const read = new Set(readLocalReadList());
  return page.map((item) => (item.readAt === null && read.has(item.id) ? { ...item, readAt: item.publishedAt } : item));
}

function merge(store: AnnouncementsState, page: Announcement[]): void {
  const byId = new Map(store.items.value.map((item) => [item.id, item]));
  for (const item of withLocalReads(page)) byId.set(item.id, item);
  store.items.value = [...byId.values()].sort((a, b) => b.sequence - a.sequence);
}

function choosePopup(store: AnnouncementsState): void {
  const newest = store.items.value[0];
  if (!newest || newest.readAt !== null || store.dismissed.has(newest.id) || store.popupId.value !== null) return;
  store.popupId.value = newest.id;
}

async function loadFirst(store: AnnouncementsState, mine: number): Promise<void> {
  const newestKnown = store.items.value.length > 0 ? store.items.value[0]!.sequence : null;
  let page = await fetchPage(store, null);
  if (!isCurrent(store, mine)) return;
  const collected = [...page.items];
  let cursor = page.nextCursor;
  // Older pages until the known list is reached, so that no gap opens.
  for (let walked = 0; newestKnown !== null && cursor !== null; walked += 1) {
    const last = page.items[page.items.length - 1];
    if (!last || last.sequence <= newestKnown) break;
    if (walked >= PAGE_WALK_LIMIT) throw new CursorLoopError("Too many pages");
    page = await olderPage(store, cursor);
    if (!isCurrent(store, mine)) return;
    collected.push(...page.items);
    cursor = page.nextCursor;
  }
  merge(store, collected);
  if (newestKnown === null || store.nextCursor.value === null) store.nextCursor.value = cursor;
  store.error.value = null;
  choosePopup(store);
}

async function refreshOnce(store: AnnouncementsState, mine: number): Promise<void> {
  try {
    await store.saveTail;
    if (!isCurrent(store, mine)) return;
    await loadFirst(store, mine);
  } catch (failure) {
    failed(store, mine, failure, "announcements.loadFailed");
  } finally {
    if (isCurrent(store, mine)) {
      store.pending.value = false;
      store.refreshing = null;
    }
  }
}

// One refresh at a time, after the read saves asked for before it.
export function refresh(store: AnnouncementsState): Promise<void> {
  if (store.refreshing) return store.refreshing;
  store.pending.value = true;
  const run = refreshOnce(store, store.generation);
  store.refreshing = run;
  return run;
}

export async function loadMore(store: AnnouncementsState): Promise<void> {
  const cursor = store.nextCursor.value;
  if (cursor === null) return;
  const mine = store.generation;
  store.pending.value = true;
  try {
    const page = await olderPage(store, cursor);
    if (!isCurrent(store, mine)) return;
    merge(store, page.items);
    store.nextCursor.value = page.nextCursor;
    store.error.value = null;
  } catch (failure) {
    failed(store, mine, failure, "announcements.loadFailed");
    throw failure;
  } finally {
    if (isCurrent(store, mine)) store.pending.value = false;
  }
}
