// The intelligence conversation (store "intelligence-session"): questions
// asked about the dashboard, their streamed answers, and conversations
// closed six hours after they started ("archives"). Stored in
// localStorage so an application exit loses nothing: a question still in
// flight at exit comes back into the draft on the next start.
//
// Contract: one question at a time; results that arrive after the
// conversation was cleared are dropped; a full storage keeps the session in
// memory (the next successful write stores it).

import { defineStore, getActivePinia, type Pinia } from "pinia";
import { computed } from "vue";
import { createAppAudio, hasAudioSupport } from "@/eew/app-audio";
import { currentLocale } from "@/i18n/text-tables";
import { ANSWER_ERRORS, AnswerStreamError } from "@/intelligence/answer-stream";
import { buildBriefing, type BriefingInput } from "@/intelligence/briefing";
import { localContextSummary } from "@/intelligence/context-summary";
import { askIntelligence } from "@/local-api/respond-client";
import {
  archiveOf,
  CONVERSATION_LIFETIME_MS,
  exchangeIds,
  MAX_ARCHIVES,
  MAX_DRAFT_CHARACTERS,
  MAX_MESSAGE_CHARACTERS,
  MAX_MESSAGES,
  SESSION_KEY,
  writeStoredSession,
  type SessionMessage,
} from "@/intelligence/session-record";
import { isAbortError } from "@/weather/weather-provider-error";
import { networkNow } from "@/platform/network-clock";
import { getSoundPreferences } from "@/preferences/ui-preferences";
import { registerRelaySource } from "@/relay/relay-sources";
import startCueUrl from "../../sounds/intelligence_start.wav?url";
import { useAccountStore } from "./account";
import { useDashboardStore } from "./dashboard";
import { useIntelligenceActivationStore } from "./intelligence-activation";
import { failureMessage } from "@/platform/transfer-failure";
import { systemTimers } from "@/platform/timers";
import { sessionState, type IntelligenceSessionDeps, type SessionState } from "./intelligence-session-state";

const HISTORY_MESSAGES = 10;

export type { IntelligenceSessionDeps } from "./intelligence-session-state";

function playStartCue(): void {
  const sound = getSoundPreferences();
  if (!sound.enabled || !(sound.volume > 0) || !hasAudioSupport()) return;
  const audio = createAppAudio(startCueUrl);
  audio.volume = Math.min(1, Math.max(0, sound.volume));
  void audio.play().catch(() => {});
}

function browserStorage() {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The dashboard as the briefing reads it.
function dashboardBriefingInput(dashboard: ReturnType<typeof useDashboardStore>, now: number): BriefingInput {
  const snapshot = dashboard.snapshot;
  const card = dashboard.isEarthquakeWarningDisplayed(now) ? dashboard.earthquakeWarningCard : null;
  const sensor = dashboard.sensor;
  const earthquakes = dashboard.earthquakes.data ?? [];
  return {
    generatedAt: now,
    placeName: snapshot.location.name,
    currentWeather: snapshot.currentWeather,
    hourlyForecast: snapshot.hourlyForecast,
    dailyForecast: snapshot.dailyForecast,
    weatherWarnings: dashboard.weatherWarnings.data ?? [],
    oceanWarnings: dashboard.oceanWarnings.data ?? [],
    earthquakeWarning: card ? { place: card.epicenter, intensity: card.estimatedIntensity ?? null } : null,
    recentEarthquakes: earthquakes.slice(0, 20),
    station: { state: sensor.state, name: sensor.name, configured: dashboard.selectedStation !== null },
    sectionStatus: {
      currentWeather: snapshot.currentWeather.status,
      hourlyForecast: snapshot.hourlyForecast.status,
      dailyForecast: snapshot.dailyForecast.status,
      weatherWarnings: dashboard.weatherWarnings.status,
      oceanWarnings: dashboard.oceanWarnings.status,
      earthquakes: dashboard.earthquakes.status,
    },
  };
}

function defaultDeps(): IntelligenceSessionDeps {
  return {
    now: networkNow,
    storage: browserStorage,
    ask: (question, onDelta, signal) => askIntelligence(question, onDelta, signal, { token: () => useAccountStore().currentToken() }),
    briefing: async () => {
      const dashboard = useDashboardStore();
      if (dashboard.snapshot.currentWeather.status === "unavailable" && !dashboard.loading) await dashboard.load();
      return buildBriefing(dashboardBriefingInput(dashboard, networkNow()));
    },
    playStartCue,
    setTimer: systemTimers.setTimeout,
    clearTimer: systemTimers.clearTimeout,
  };
}

let depsOverride: Partial<IntelligenceSessionDeps> | null = null;

// Tests replace parts of the store's surroundings before creating it.
export function setIntelligenceSessionDeps(deps: Partial<IntelligenceSessionDeps> | null): void {
  depsOverride = deps;
}

function persist(state: SessionState): void {
  const text = writeStoredSession({
    version: 2,
    updatedAt: state.deps.now(),
    conversationStartedAt: state.conversationStartedAt.value,
    draft: state.draft.value,
    messages: state.messages.value,
    archives: state.archives.value,
    pendingPrompt: state.pendingPrompt.value,
  });
  try {
    state.deps.storage()?.setItem(SESSION_KEY, text);
  } catch {
    // A full storage: the session stays in memory.
  }
}

function setDraft(state: SessionState, text: string): void {
  state.draft.value = text.slice(0, MAX_DRAFT_CHARACTERS);
  persist(state);
}

function armTimer(state: SessionState): void {
  const { deps } = state;
  if (state.timer !== null) deps.clearTimer(state.timer);
  state.timer = null;
  const started = state.conversationStartedAt.value;
  if (started === null) return;
  state.timer = deps.setTimer(() => {
    state.timer = null;
    archiveExpiredConversation(state);
  }, Math.max(0, started + CONVERSATION_LIFETIME_MS - deps.now()));
}

function resetConversation(state: SessionState): void {
  state.messages.value = [];
  state.conversationStartedAt.value = null;
  state.draft.value = "";
  state.requestError.value = null;
  state.restoredNotice.value = null;
  armTimer(state);
}

// Closes the conversation once its six hours are over (not while a question is pending).
function archiveExpiredConversation(state: SessionState): boolean {
  const started = state.conversationStartedAt.value;
  if (state.pending.value || started === null) return false;
  const now = state.deps.now();
  if (now - started < CONVERSATION_LIFETIME_MS) {
    if (state.timer === null) armTimer(state);
    return false;
  }
  if (state.messages.value.length > 0) state.archives.value = [archiveOf(state.messages.value, started, now), ...state.archives.value].slice(0, MAX_ARCHIVES);
  resetConversation(state);
  persist(state);
  return true;
}

function historyBefore(list: readonly SessionMessage[]) {
  return list.slice(-HISTORY_MESSAGES).map((message) => ({ role: message.role, content: message.content }));
}

// The question joins the conversation (starting one if none runs) and is stored as in flight.
function recordQuestion(state: SessionState, text: string, history: readonly SessionMessage[]): void {
  const question: SessionMessage = { id: state.nextId++, role: "user", content: text.slice(0, MAX_MESSAGE_CHARACTERS) };
  if (state.conversationStartedAt.value === null) {
    state.conversationStartedAt.value = state.deps.now();
    armTimer(state);
  }
  state.messages.value = [...history, question].slice(-MAX_MESSAGES);
  state.draft.value = "";
  state.requestError.value = null;
  state.restoredNotice.value = null;
  state.pending.value = true;
  state.pendingPrompt.value = text;
  persist(state);
}

// The answer's message as it streams: created with its first piece.
interface AnswerInProgress {
  state: SessionState;
  generation: number;
  id: number | null;
}

function appendToAnswer(answer: AnswerInProgress, piece: string): void {
  const { state } = answer;
  if (answer.generation !== state.generation) return;
  if (answer.id === null) {
    answer.id = state.nextId++;
    state.streamingId.value = answer.id;
    state.messages.value = [...state.messages.value, { id: answer.id, role: "assistant" as const, content: "", model: null, provider: null }].slice(-MAX_MESSAGES);
  }
  const id = answer.id;
  state.messages.value = state.messages.value.map((message) =>
    message.id === id ? { ...message, content: (message.content + piece).slice(0, MAX_MESSAGE_CHARACTERS) } : message,
  );
}

async function streamAnswer(answer: AnswerInProgress, text: string, history: readonly SessionMessage[], signal: AbortSignal): Promise<void> {
  const { state } = answer;
  const mine = answer.generation;
  try {
    const briefing = await state.deps.briefing();
    if (mine !== state.generation) return;
    state.lastBriefing.value = briefing;
    const result = await state.deps.ask(
      { locale: currentLocale.value, question: text, context: briefing.context, localSummary: briefing.summary, history: historyBefore(history) },
      (piece) => appendToAnswer(answer, piece),
      signal,
    );
    if (mine !== state.generation) return;
    if (answer.id === null) appendToAnswer(answer, "");
    const id = answer.id;
    state.messages.value = state.messages.value.map((message) =>
      message.id === id ? { ...message, content: result.answer.slice(0, MAX_MESSAGE_CHARACTERS), model: result.model, provider: result.provider } : message,
    );
  } catch (error) {
    if (mine !== state.generation || isAbortError(error)) return;
    state.requestError.value = failureMessage(error, ANSWER_ERRORS.unavailable);
    if (error instanceof AnswerStreamError && error.partial && answer.id === null) appendToAnswer(answer, error.partial);
  }
}

async function ask(state: SessionState, text: string, history: readonly SessionMessage[]): Promise<void> {
  const mine = ++state.generation;
  recordQuestion(state, text, history);
  const closeActivation = useIntelligenceActivationStore().activate();
  try {
    state.deps.playStartCue();
  } catch {
    // A cue that cannot play does not stop the question.
  }
  state.controller = new AbortController();
  try {
    await streamAnswer({ state, generation: mine, id: null }, text, history, state.controller.signal);
  } finally {
    closeActivation();
    if (mine === state.generation) {
      state.pending.value = false;
      state.pendingPrompt.value = null;
      state.streamingId.value = null;
      state.controller = null;
      persist(state);
      archiveExpiredConversation(state);
    }
  }
}

// Sends the text (by default the draft); ignored while pending or when empty.
function submitQuestion(state: SessionState, text: string = state.draft.value): Promise<void> {
  const question = text.trim() === "" ? "" : text.slice(0, MAX_DRAFT_CHARACTERS);
  if (state.pending.value || question === "") return Promise.resolve();
  archiveExpiredConversation(state);
  return ask(state, question, state.messages.value);
}

// Drops the conversation from the edited question on and asks the new text.
function editAndRegenerate(state: SessionState, id: number, text: string): Promise<void> {
  if (state.pending.value || text.trim() === "") return Promise.resolve();
  const index = state.messages.value.findIndex((message) => message.id === id && message.role === "user");
  if (index < 0) return Promise.resolve();
  return ask(state, text.slice(0, MAX_DRAFT_CHARACTERS), state.messages.value.slice(0, index));
}

function deleteExchange(state: SessionState, id: number): void {
  const removed = new Set(exchangeIds(state.messages.value, id));
  if (removed.size === 0) return;
  state.messages.value = state.messages.value.filter((message) => !removed.has(message.id));
  if (state.messages.value.length === 0) {
    state.conversationStartedAt.value = null;
    armTimer(state);
  }
  persist(state);
}

function cancelPending(state: SessionState): void {
  state.generation += 1;
  state.controller?.abort();
  state.controller = null;
  state.pending.value = false;
  state.pendingPrompt.value = null;
  state.streamingId.value = null;
}

function clearConversation(state: SessionState): void {
  cancelPending(state);
  resetConversation(state);
  persist(state);
}

function clearAllContext(state: SessionState): void {
  cancelPending(state);
  resetConversation(state);
  state.archives.value = [];
  state.lastBriefing.value = null;
  try {
    state.deps.storage()?.removeItem(SESSION_KEY);
  } catch {
    // Nothing stored to remove.
  }
}

// The store: its state record, and each operation bound to it.
export const useIntelligenceSession = defineStore("intelligence-session", () => {
  const state = sessionState({ ...defaultDeps(), ...(depsOverride ?? {}) });
  const { messages, archives, draft, conversationStartedAt, pending, pendingPrompt, requestError, restoredNotice, streamingId, lastBriefing } = state;

  const provider = computed(() => {
    for (let i = messages.value.length - 1; i >= 0; i -= 1) {
      const message = messages.value[i]!;
      if (message.role === "assistant" && message.provider) return message.provider;
    }
    return null;
  });
  const hasConversation = computed(() => messages.value.length > 0);
  const hasBriefing = computed(() => lastBriefing.value !== null);

  archiveExpiredConversation(state);

  return {
    messages,
    archives,
    draft,
    conversationStartedAt,
    pending,
    pendingPrompt,
    provider,
    requestError,
    restoredNotice,
    streamingId,
    hasConversation,
    hasBriefing,
    setDraft: (text: string) => setDraft(state, text),
    submitQuestion: (text?: string) => submitQuestion(state, text),
    editAndRegenerate: (id: number, text: string) => editAndRegenerate(state, id, text),
    deleteExchange: (id: number) => deleteExchange(state, id),
    clearConversation: () => clearConversation(state),
    clearAllContext: () => clearAllContext(state),
    archiveExpiredConversation: () => archiveExpiredConversation(state),
  };
});

// The settings window's local-context card reads the conversation through the
// window relay. The store is created on the first read, so the card shows the
// stored conversation before the intelligence page was ever opened.
export function installIntelligenceRelaySource(pinia: Pinia | undefined = getActivePinia()): () => void {
  return registerRelaySource("intelligence", () => localContextSummary(useIntelligenceSession(pinia)));
}
