// Marking announcements read: on the service when signed in (batches of 100),
// else in the local read list, which is never sent. Saves run one after
// another.

import { announcementRequest, AnnouncementHttpError, ANNOUNCEMENT_PAGE_LIMIT, readReceipts } from "@/account/announcement-page";
import { failed, isCurrent, ownerToken, PAGE_WALK_LIMIT, readLocalReadList, writeLocalReadList, type AnnouncementsState } from "./announcements-state";
import { loadMore, refresh } from "./announcements-loading";

async function saveRead(store: AnnouncementsState, ids: string[], mine: number): Promise<void> {
  const token = ownerToken();
  if (!token) {
    const now = new Date().toISOString();
    const wanted = new Set(ids);
    writeLocalReadList([...new Set([...readLocalReadList(), ...ids])]);
    store.items.value = store.items.value.map((item) => (wanted.has(item.id) ? { ...item, readAt: now } : item));
    return;
  }
  for (let start = 0; start < ids.length; start += ANNOUNCEMENT_PAGE_LIMIT) {
    const batch = ids.slice(start, start + ANNOUNCEMENT_PAGE_LIMIT);
    const receipts = readReceipts(await announcementRequest("/v1/account/announcements/read", ownerToken(), { ids: batch }, store.controller.signal));
    if (!isCurrent(store, mine)) return;
    const readAt = new Map(receipts.map((receipt) => [receipt.id, receipt.readAt]));
    store.items.value = store.items.value.map((item) => (readAt.has(item.id) && item.readAt === null ? { ...item, readAt: readAt.get(item.id)! } : item));
  }
}

export function markRead(store: AnnouncementsState, ids: string[]): Promise<void> {
  const mine = store.generation;
  const run = store.saves.run(async () => {
    if (!isCurrent(store, mine)) return;
    const unread = new Set(store.items.value.filter((item) => item.readAt === null).map((item) => item.id));
    const wanted = [...new Set(ids.filter((id) => typeof id === "string" && unread.has(id)))];
    if (wanted.length === 0) return;
    store.saving.value = true;
    try {
      await saveRead(store, wanted, mine);
    } catch (failure) {
      if (isCurrent(store, mine)) store.error.value = "announcements.readFailed";
      if (failure instanceof AnnouncementHttpError) failed(store, mine, failure, "announcements.readFailed");
    } finally {
      if (isCurrent(store, mine)) store.saving.value = false;
    }
  });
  store.saveTail = run.catch(() => undefined);
  return run;
}

// Every page loaded, then all of them marked read.
export async function markAllRead(store: AnnouncementsState): Promise<void> {
  const mine = store.generation;
  await refresh(store);
  if (!isCurrent(store, mine) || store.error.value === "announcements.loadFailed") return;
  for (let walked = 0; store.nextCursor.value !== null; walked += 1) {
    if (walked >= PAGE_WALK_LIMIT) {
      store.error.value = "announcements.loadFailed";
      return;
    }
    try {
      await loadMore(store);
    } catch {
      return;
    }
    if (!isCurrent(store, mine)) return;
  }
  await markRead(store, store.items.value.filter((item) => item.readAt === null).map((item) => item.id));
}
