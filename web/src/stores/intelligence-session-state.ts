// The intelligence session store's state: what it shows (refs, mirrored to
// the settings window by the relay) and what it keeps to itself (the
// surroundings, the question in flight and the conversation's timer), in one
// record its operations share.

import { ref, shallowRef, type Ref, type ShallowRef } from "vue";
import type { IntelligenceAnswer } from "@/intelligence/answer-stream";
import type { Briefing } from "@/intelligence/briefing";
import type { RespondQuestion } from "@/local-api/respond-client";
import { translateText } from "@/i18n/text-tables";
import { MAX_DRAFT_CHARACTERS, readStoredSession, SESSION_KEY, type SessionArchive, type SessionMessage } from "@/intelligence/session-record";

export interface IntelligenceSessionDeps {
  now: () => number;
  storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  ask: (question: RespondQuestion, onDelta: (text: string) => void, signal: AbortSignal) => Promise<IntelligenceAnswer>;
  // The dashboard loaded if needed, then its briefing.
  briefing: () => Promise<Briefing>;
  playStartCue: () => void;
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export interface SessionState {
  messages: Ref<SessionMessage[]>;
  archives: Ref<SessionArchive[]>;
  draft: Ref<string>;
  conversationStartedAt: Ref<number | null>;
  pending: Ref<boolean>;
  pendingPrompt: Ref<string | null>;
  requestError: Ref<string | null>;
  restoredNotice: Ref<string | null>;
  streamingId: Ref<number | null>;
  lastBriefing: ShallowRef<Briefing | null>;

  // Outside the store's state on purpose: the relay mirrors state to other windows.
  deps: IntelligenceSessionDeps;
  nextId: number;
  // Bumped when a question ends or is dropped: answers of an older one are ignored.
  generation: number;
  controller: AbortController | null;
  timer: unknown;
}

function storedText(deps: IntelligenceSessionDeps): string | null {
  try {
    return deps.storage()?.getItem(SESSION_KEY) ?? null;
  } catch {
    return null;
  }
}

// The session as stored at the last exit.
export function sessionState(deps: IntelligenceSessionDeps): SessionState {
  const stored = readStoredSession(storedText(deps));
  const state: SessionState = {
    messages: ref(stored.messages),
    archives: ref(stored.archives),
    draft: ref(stored.draft),
    conversationStartedAt: ref(stored.conversationStartedAt),
    pending: ref(false),
    pendingPrompt: ref(null),
    requestError: ref(null),
    restoredNotice: ref(null),
    streamingId: ref(null),
    lastBriefing: shallowRef(null),
    deps,
    nextId: stored.messages.reduce((max, message) => Math.max(max, message.id), 0) + 1,
    generation: 0,
    controller: null,
    timer: null,
  };
  if (stored.pendingPrompt) restorePendingQuestion(state, stored.pendingPrompt);
  return state;
}

// A question in flight at the last exit: back into the draft, without its
// unanswered message.
function restorePendingQuestion(state: SessionState, prompt: string): void {
  const { messages } = state;
  const last = messages.value[messages.value.length - 1];
  if (last?.role === "user" && last.content === prompt) messages.value = messages.value.slice(0, -1);
  state.draft.value = prompt.slice(0, MAX_DRAFT_CHARACTERS);
  state.restoredNotice.value = translateText("intelligence.restored");
  if (messages.value.length === 0) state.conversationStartedAt.value = null;
}
