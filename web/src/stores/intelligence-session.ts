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
import { computed, ref, shallowRef } from "vue";
import { createAppAudio, hasAudioSupport } from "@/eew/app-audio";
import { currentLocale, translateText } from "@/i18n/text-tables";
import { ANSWER_ERRORS, AnswerStreamError, type IntelligenceAnswer } from "@/intelligence/answer-stream";
import { buildBriefing, type Briefing, type BriefingInput } from "@/intelligence/briefing";
import { localContextSummary } from "@/intelligence/context-summary";
import { askIntelligence, type RespondQuestion } from "@/local-api/respond-client";
import {
  archiveOf,
  CONVERSATION_LIFETIME_MS,
  exchangeIds,
  MAX_ARCHIVES,
  MAX_DRAFT_CHARACTERS,
  MAX_MESSAGE_CHARACTERS,
  MAX_MESSAGES,
  readStoredSession,
  SESSION_KEY,
  writeStoredSession,
  type SessionArchive,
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

const HISTORY_MESSAGES = 10;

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

export const useIntelligenceSession = defineStore("intelligence-session", () => {
  const deps: IntelligenceSessionDeps = { ...defaultDeps(), ...(depsOverride ?? {}) };
  const stored = readStoredSession(safeRead());

  const messages = ref<SessionMessage[]>(stored.messages);
  const archives = ref<SessionArchive[]>(stored.archives);
  const draft = ref(stored.draft);
  const conversationStartedAt = ref<number | null>(stored.conversationStartedAt);
  const pending = ref(false);
  const pendingPrompt = ref<string | null>(null);
  const requestError = ref<string | null>(null);
  const restoredNotice = ref<string | null>(null);
  const streamingId = ref<number | null>(null);
  const lastBriefing = shallowRef<Briefing | null>(null);
  let nextId = messages.value.reduce((max, message) => Math.max(max, message.id), 0) + 1;
  let generation = 0;
  let controller: AbortController | null = null;
  let timer: unknown = null;

  // A question in flight at the last exit: back into the draft, without its
  // unanswered message.
  if (stored.pendingPrompt) {
    const last = messages.value[messages.value.length - 1];
    if (last?.role === "user" && last.content === stored.pendingPrompt) messages.value = messages.value.slice(0, -1);
    draft.value = stored.pendingPrompt.slice(0, MAX_DRAFT_CHARACTERS);
    restoredNotice.value = translateText("intelligence.restored");
    if (messages.value.length === 0) conversationStartedAt.value = null;
  }

  const provider = computed(() => {
    for (let i = messages.value.length - 1; i >= 0; i -= 1) {
      const message = messages.value[i]!;
      if (message.role === "assistant" && message.provider) return message.provider;
    }
    return null;
  });
  const hasConversation = computed(() => messages.value.length > 0);
  const hasBriefing = computed(() => lastBriefing.value !== null);

  function safeRead(): string | null {
    try {
      return deps.storage()?.getItem(SESSION_KEY) ?? null;
    } catch {
      return null;
    }
  }

  function persist(): void {
    const text = writeStoredSession({
      version: 2,
      updatedAt: deps.now(),
      conversationStartedAt: conversationStartedAt.value,
      draft: draft.value,
      messages: messages.value,
      archives: archives.value,
      pendingPrompt: pendingPrompt.value,
    });
    try {
      deps.storage()?.setItem(SESSION_KEY, text);
    } catch {
      // A full storage: the session stays in memory.
    }
  }

  function setDraft(text: string): void {
    draft.value = text.slice(0, MAX_DRAFT_CHARACTERS);
    persist();
  }

  function armTimer(): void {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
    const started = conversationStartedAt.value;
    if (started === null) return;
    timer = deps.setTimer(() => {
      timer = null;
      archiveExpiredConversation();
    }, Math.max(0, started + CONVERSATION_LIFETIME_MS - deps.now()));
  }

  function resetConversation(): void {
    messages.value = [];
    conversationStartedAt.value = null;
    draft.value = "";
    requestError.value = null;
    restoredNotice.value = null;
    armTimer();
  }

  // Closes the conversation once its six hours are over (not while a question is pending).
  function archiveExpiredConversation(): boolean {
    const started = conversationStartedAt.value;
    if (pending.value || started === null) return false;
    const now = deps.now();
    if (now - started < CONVERSATION_LIFETIME_MS) {
      if (timer === null) armTimer();
      return false;
    }
    if (messages.value.length > 0) archives.value = [archiveOf(messages.value, started, now), ...archives.value].slice(0, MAX_ARCHIVES);
    resetConversation();
    persist();
    return true;
  }

  function historyBefore(list: readonly SessionMessage[]) {
    return list.slice(-HISTORY_MESSAGES).map((message) => ({ role: message.role, content: message.content }));
  }

  async function ask(text: string, history: readonly SessionMessage[]): Promise<void> {
    const mine = ++generation;
    const question: SessionMessage = { id: nextId++, role: "user", content: text.slice(0, MAX_MESSAGE_CHARACTERS) };
    if (conversationStartedAt.value === null) {
      conversationStartedAt.value = deps.now();
      armTimer();
    }
    messages.value = [...history, question].slice(-MAX_MESSAGES);
    draft.value = "";
    requestError.value = null;
    restoredNotice.value = null;
    pending.value = true;
    pendingPrompt.value = text;
    persist();
    const closeActivation = useIntelligenceActivationStore().activate();
    try {
      deps.playStartCue();
    } catch {
      // A cue that cannot play does not stop the question.
    }
    controller = new AbortController();
    const signal = controller.signal;
    let answerId: number | null = null;
    const appendToAnswer = (piece: string) => {
      if (mine !== generation) return;
      if (answerId === null) {
        answerId = nextId++;
        streamingId.value = answerId;
        messages.value = [...messages.value, { id: answerId, role: "assistant" as const, content: "", model: null, provider: null }].slice(-MAX_MESSAGES);
      }
      const id = answerId;
      messages.value = messages.value.map((message) =>
        message.id === id ? { ...message, content: (message.content + piece).slice(0, MAX_MESSAGE_CHARACTERS) } : message,
      );
    };
    try {
      const briefing = await deps.briefing();
      if (mine !== generation) return;
      lastBriefing.value = briefing;
      const result = await deps.ask(
        { locale: currentLocale.value, question: text, context: briefing.context, localSummary: briefing.summary, history: historyBefore(history) },
        appendToAnswer,
        signal,
      );
      if (mine !== generation) return;
      if (answerId === null) appendToAnswer("");
      const id = answerId;
      messages.value = messages.value.map((message) =>
        message.id === id ? { ...message, content: result.answer.slice(0, MAX_MESSAGE_CHARACTERS), model: result.model, provider: result.provider } : message,
      );
    } catch (error) {
      if (mine !== generation || isAbortError(error)) return;
      requestError.value = failureMessage(error, ANSWER_ERRORS.unavailable);
      if (error instanceof AnswerStreamError && error.partial && answerId === null) appendToAnswer(error.partial);
    } finally {
      closeActivation();
      if (mine === generation) {
        pending.value = false;
        pendingPrompt.value = null;
        streamingId.value = null;
        controller = null;
        persist();
        archiveExpiredConversation();
      }
    }
  }

  // Sends the text (by default the draft); ignored while pending or when empty.
  function submitQuestion(text: string = draft.value): Promise<void> {
    const question = text.trim() === "" ? "" : text.slice(0, MAX_DRAFT_CHARACTERS);
    if (pending.value || question === "") return Promise.resolve();
    archiveExpiredConversation();
    return ask(question, messages.value);
  }

  // Drops the conversation from the edited question on and asks the new text.
  function editAndRegenerate(id: number, text: string): Promise<void> {
    if (pending.value || text.trim() === "") return Promise.resolve();
    const index = messages.value.findIndex((message) => message.id === id && message.role === "user");
    if (index < 0) return Promise.resolve();
    return ask(text.slice(0, MAX_DRAFT_CHARACTERS), messages.value.slice(0, index));
  }

  function deleteExchange(id: number): void {
    const removed = new Set(exchangeIds(messages.value, id));
    if (removed.size === 0) return;
    messages.value = messages.value.filter((message) => !removed.has(message.id));
    if (messages.value.length === 0) {
      conversationStartedAt.value = null;
      armTimer();
    }
    persist();
  }

  function cancelPending(): void {
    generation += 1;
    controller?.abort();
    controller = null;
    pending.value = false;
    pendingPrompt.value = null;
    streamingId.value = null;
  }

  function clearConversation(): void {
    cancelPending();
    resetConversation();
    persist();
  }

  function clearAllContext(): void {
    cancelPending();
    resetConversation();
    archives.value = [];
    lastBriefing.value = null;
    try {
      deps.storage()?.removeItem(SESSION_KEY);
    } catch {
      // Nothing stored to remove.
    }
  }

  archiveExpiredConversation();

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
    setDraft,
    submitQuestion,
    editAndRegenerate,
    deleteExchange,
    clearConversation,
    clearAllContext,
    archiveExpiredConversation,
  };
});

// The settings window's local-context card reads the conversation through the
// window relay. The store is created on the first read, so the card shows the
// stored conversation before the intelligence page was ever opened.
export function installIntelligenceRelaySource(pinia: Pinia | undefined = getActivePinia()): () => void {
  return registerRelaySource("intelligence", () => localContextSummary(useIntelligenceSession(pinia)));
}
