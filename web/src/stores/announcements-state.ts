// The announcements store's state: what it shows (refs, mirrored to other
// windows by the relay) and what it keeps to itself (the owner's session
// token, the generation that drops late answers, the runs in flight), in one
// record its operations share; and the local read list of a signed-out user.

import { computed, ref, type ComputedRef, type Ref } from "vue";
import { AnnouncementHttpError, type Announcement } from "@/account/announcement-page";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import { createSerialQueue } from "@/platform/serial-queue";

export type AnnouncementError = "announcements.loadFailed" | "announcements.readFailed";

const LOCAL_READ_LIMIT = 2_000;
// No inbox has more pages than this; a service that keeps answering is cut off.
export const PAGE_WALK_LIMIT = 500;

export interface AnnouncementsState {
  items: Ref<Announcement[]>;
  owner: Ref<string | null>;
  nextCursor: Ref<number | null>;
  pending: Ref<boolean>;
  saving: Ref<boolean>;
  error: Ref<AnnouncementError | null>;
  popupId: Ref<string | null>;
  unreadCount: ComputedRef<number>;

  generation: number;
  controller: AbortController;
  refreshing: Promise<void> | null;
  saveTail: Promise<void>;
  saves: ReturnType<typeof createSerialQueue>;
  dismissed: Set<string>;
}

// The owner's session token: outside the state, which the relay mirrors to other windows.
let contextToken: string | null = null;

export const ownerToken = () => contextToken;

export function announcementsState(): AnnouncementsState {
  const items = ref<Announcement[]>([]);
  return {
    items,
    owner: ref(null),
    nextCursor: ref(null),
    pending: ref(false),
    saving: ref(false),
    error: ref(null),
    popupId: ref(null),
    unreadCount: computed(() => items.value.filter((item) => item.readAt === null).length),
    generation: 0,
    controller: new AbortController(),
    refreshing: null,
    saveTail: Promise.resolve(),
    saves: createSerialQueue(),
    dismissed: new Set(),
  };
}

export function readLocalReadList(): string[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(LOCAL_STORAGE.publicAnnouncementsRead) ?? "[]") as unknown;
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((id): id is string => typeof id === "string" && id.length <= 128).slice(-LOCAL_READ_LIMIT);
  } catch {
    return [];
  }
}

export function writeLocalReadList(ids: string[]): void {
  try {
    localStorage.setItem(LOCAL_STORAGE.publicAnnouncementsRead, JSON.stringify(ids.slice(-LOCAL_READ_LIMIT)));
  } catch {
    // storage unavailable: the read state holds for this run
  }
}

// Another owner or token empties the list and cancels what runs.
export function setContext(store: AnnouncementsState, nextOwner: string | null, token: string | null): void {
  if (nextOwner === store.owner.value && token === contextToken) return;
  store.generation += 1;
  store.controller.abort();
  store.controller = new AbortController();
  store.owner.value = nextOwner;
  contextToken = token;
  store.items.value = [];
  store.nextCursor.value = null;
  store.pending.value = false;
  store.saving.value = false;
  store.error.value = null;
  store.popupId.value = null;
  store.refreshing = null;
}

export const isCurrent = (store: AnnouncementsState, mine: number) => mine === store.generation;

// A failure of a run still current; 401/403 to a signed-in request empties the list.
export function failed(store: AnnouncementsState, mine: number, failure: unknown, kind: AnnouncementError): void {
  if (!isCurrent(store, mine)) return;
  if (contextToken && failure instanceof AnnouncementHttpError && (failure.status === 401 || failure.status === 403)) {
    store.items.value = [];
    store.nextCursor.value = null;
    store.popupId.value = null;
  }
  store.error.value = kind;
}
