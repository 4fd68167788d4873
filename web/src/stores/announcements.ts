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
import { announcementsState, setContext } from "./announcements-state";
import { loadMore, refresh } from "./announcements-loading";
import { markAllRead, markRead } from "./announcements-reading";

// The store: its state record (announcements-state.ts), and each operation bound to it.
export const useAnnouncementsStore = defineStore("announcements", () => {
  const store = announcementsState();
  const { items, owner, nextCursor, pending, saving, error, popupId, unreadCount } = store;
  return {
    items,
    owner,
    nextCursor,
    pending,
    saving,
    error,
    popupId,
    unreadCount,
    setContext: (nextOwner: string | null, token: string | null) => setContext(store, nextOwner, token),
    refresh: () => refresh(store),
    loadMore: () => loadMore(store),
    markRead: (ids: string[]) => markRead(store, ids),
    markAllRead: () => markAllRead(store),
    dismissPopup: (id: string) => {
      store.dismissed.add(id);
      if (popupId.value === id) popupId.value = null;
    },
  };
});
