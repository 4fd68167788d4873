// The signed-in user's picture: a data address shown at once, or a file
// loaded from the service with the session token, dropped when the session
// changes while it loads.

import { accountServiceBase } from "@/account/account-api";
import { avatarSource, loadAvatar } from "@/account/avatar";
import type { AccountState } from "./account-state";

export function setAvatar(state: AccountState, url: string | null): void {
  if (state.avatarObjectUrl) URL.revokeObjectURL(state.avatarObjectUrl);
  state.avatarObjectUrl = url?.startsWith("blob:") ? url : null;
  state.avatarUrl.value = url;
}

export async function showAvatar(state: AccountState): Promise<void> {
  const shown = state.user.value;
  const token = state.sessionToken;
  if (!shown || !token) return setAvatar(state, null);
  let base: string;
  try {
    base = accountServiceBase();
  } catch {
    return setAvatar(state, null);
  }
  const source = avatarSource(shown.avatarDataUrl, base);
  if (!source) return setAvatar(state, null);
  if (source.kind === "data") return setAvatar(state, source.url);
  const generation = state.sessionGeneration.value;
  state.avatarLoad?.abort();
  const load = new AbortController();
  state.avatarLoad = load;
  const current = () => generation === state.sessionGeneration.value && !load.signal.aborted;
  try {
    const blob = await loadAvatar(base, shown.id, source.path, token, load.signal);
    if (current()) setAvatar(state, URL.createObjectURL(blob));
  } catch {
    if (current()) setAvatar(state, null);
  } finally {
    if (state.avatarLoad === load) state.avatarLoad = null;
  }
}

// Clearing the local data: the running load stops and the picture in memory goes.
export function dropAvatarCache(state: AccountState): void {
  state.avatarLoad?.abort();
  state.avatarLoad = null;
  setAvatar(state, null);
}
