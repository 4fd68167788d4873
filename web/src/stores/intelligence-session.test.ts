import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { IntelligenceProviderStatus } from "@/platform/contracts";
import { askIntelligence } from "@/local-api/respond-client";
import { createIntelligenceResponder } from "@/intelligence/respond-route";
import { CONVERSATION_LIFETIME_MS, readStoredSession, SESSION_KEY } from "@/intelligence/session-record";
import { useIntelligenceActivationStore } from "./intelligence-activation";
import { setIntelligenceSessionDeps, useIntelligenceSession, type IntelligenceSessionDeps } from "./intelligence-session";

const SUMMARY = "【当前概况】\n• 北京市当前 3°，晴。";
const NOTICE = "当前运行的是本地简报引擎，能够整理应用内信息，但不能可靠回答开放式问题。为启用完整问答，请在设置中的雀维智能页面配置模型。";

const provider = (baseUrl: string | null): IntelligenceProviderStatus => ({
  configured: baseUrl !== null,
  tokenLabel: baseUrl ? "sk-…abcd" : null,
  baseUrl,
  model: "deepseek-v4-flash",
  configurationSupported: true,
});

function sse(lines: string[]): Response {
  return new Response(lines.map((line) => `data: ${line}\n\n`).join(""), { headers: { "content-type": "text/event-stream" } });
}
const chunk = (content: string, finish: string | null = null) => JSON.stringify({ choices: [{ delta: { content }, finish_reason: finish }] });

class MemoryStorage {
  readonly items = new Map<string, string>();
  full = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.full) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

interface Harness {
  storage: MemoryStorage;
  clock: { now: number };
  posted: string[];
  cues: number;
  timers: { callback: () => void; ms: number }[];
}

// The store against the real answer route, with a fake chat provider behind
// the streaming bridge.
function harness(setup: IntelligenceProviderStatus, chat: (url: string) => Promise<Response> | Response, overrides: Partial<IntelligenceSessionDeps> = {}): Harness {
  const state: Harness = { storage: new MemoryStorage(), clock: { now: Date.UTC(2026, 5, 1, 8) }, posted: [], cues: 0, timers: [] };
  const respond = createIntelligenceResponder({
    readSetup: async () => setup,
    chatFetch: async (url) => {
      state.posted.push(String(url));
      return chat(String(url));
    },
    localNotice: () => NOTICE,
  });
  setIntelligenceSessionDeps({
    now: () => state.clock.now,
    storage: () => state.storage,
    ask: (question, onDelta, signal) => askIntelligence(question, onDelta, signal, { fetch: async (_url, init) => respond(init), apiBase: () => "http://127.0.0.1:9" }),
    briefing: async () => ({ summary: SUMMARY, context: "{}" }),
    playStartCue: () => {
      state.cues += 1;
    },
    setTimer: (callback, ms) => {
      const entry = { callback, ms };
      state.timers.push(entry);
      return entry;
    },
    clearTimer: (handle) => {
      state.timers = state.timers.filter((entry) => entry !== handle);
    },
    ...overrides,
  });
  return state;
}

const transcript = (session: ReturnType<typeof useIntelligenceSession>) =>
  session.messages.map((message) => `${message.role}:${message.content}${message.provider ? `@${message.provider}` : ""}`).join(" / ");

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => setIntelligenceSessionDeps(null));

describe("the intelligence session", () => {
  it("streams a provider's answer into one message, plays the start cue and closes its activation", async () => {
    const state = harness(provider("https://llm.example.net/v1/chat/completions/"), () => sse([chunk("带"), chunk("伞。", "stop"), "[DONE]"]));
    const session = useIntelligenceSession();
    const activation = useIntelligenceActivationStore();
    const asked = session.submitQuestion("今天出门要带伞吗？");
    expect(session.pending).toBe(true);
    expect(activation.active).toBe(true);
    expect(readStoredSession(state.storage.getItem(SESSION_KEY)).pendingPrompt).toBe("今天出门要带伞吗？");
    await asked;
    expect(transcript(session)).toBe("user:今天出门要带伞吗？ / assistant:带伞。@openai-compatible");
    expect(state.posted).toEqual(["https://llm.example.net/v1/chat/completions"]);
    expect([session.pending, activation.active, state.cues, session.provider, session.requestError]).toEqual([false, false, 1, "openai-compatible", null]);
    const stored = readStoredSession(state.storage.getItem(SESSION_KEY));
    expect([stored.pendingPrompt, stored.messages.length, stored.conversationStartedAt]).toEqual([null, 2, state.clock.now]);
  });

  it("shows the length error and keeps the partial text", async () => {
    harness(provider("https://llm.example.net/v1"), () => sse([chunk("部分"), chunk("回答", "length")]));
    const session = useIntelligenceSession();
    await session.submitQuestion("未来 24 小时最需要注意什么？");
    expect(session.requestError).toBe("回答达到长度上限，内容尚未完整，请缩小问题范围或继续提问");
    expect(transcript(session)).toBe("user:未来 24 小时最需要注意什么？ / assistant:部分回答");
  });

  it.each([
    ["a question asking for the summary", "请总结当前情况", SUMMARY],
    ["an open question", "今天出门要带伞吗？", `${SUMMARY}\n\n${NOTICE}`],
  ])("without a provider, %s gets the local engine's answer", async (_name, question, expected) => {
    harness(provider(null), () => {
      throw new Error("no provider should be asked");
    });
    const session = useIntelligenceSession();
    await session.submitQuestion(question);
    const last = session.messages[session.messages.length - 1]!;
    expect([last.content, last.model, last.provider, session.requestError]).toEqual([expected, "quorvel-local-briefing-v1", "local", null]);
  });

  it("archives a conversation older than six hours before the next question", async () => {
    const state = harness(provider(null), () => new Response(""));
    const session = useIntelligenceSession();
    const started = state.clock.now;
    await session.submitQuestion("第一个问题");
    state.clock.now = started + CONVERSATION_LIFETIME_MS + 60_000;
    await session.submitQuestion("总结一下");
    expect(session.archives.map((entry) => `${entry.title}|${entry.messages.length}|${entry.startedAt === started}`)).toEqual(["第一个问题|2|true"]);
    expect(session.messages.map((message) => message.role).join(",")).toBe("user,assistant");
    expect(session.messages[0]!.content).toBe("总结一下");
    expect(session.conversationStartedAt).toBe(state.clock.now);
  });

  it("archives when the conversation's timer fires, not while a question is pending", async () => {
    const state = harness(provider(null), () => new Response(""));
    const session = useIntelligenceSession();
    await session.submitQuestion("总结");
    const timer = state.timers[state.timers.length - 1]!;
    expect(timer.ms).toBe(CONVERSATION_LIFETIME_MS);
    state.clock.now += CONVERSATION_LIFETIME_MS;
    timer.callback();
    expect([session.messages.length, session.archives.length, session.conversationStartedAt]).toEqual([0, 1, null]);
  });

  it("fails an answer stream over 2,000,000 bytes", async () => {
    const big = `${JSON.stringify({ type: "delta", text: "雨".repeat(700_000) })}\n`;
    harness(provider(null), () => new Response(""), {
      ask: (question, onDelta, signal) =>
        askIntelligence(question, onDelta, signal, {
          fetch: async () => new Response(big + big, { headers: { "content-type": "application/x-ndjson" } }),
          apiBase: () => "http://127.0.0.1:9",
        }),
    });
    const session = useIntelligenceSession();
    await session.submitQuestion("总结");
    expect(session.requestError).toBe("回答数据过大，请缩小问题范围");
  });

  it("puts a question interrupted by an exit back into the draft", () => {
    const state = harness(provider(null), () => new Response(""));
    state.storage.setItem(
      SESSION_KEY,
      JSON.stringify({
        version: 2,
        updatedAt: 5,
        conversationStartedAt: state.clock.now,
        draft: "",
        messages: [
          { id: 1, role: "user", content: "先问的" },
          { id: 2, role: "assistant", content: "先答的", model: "m", provider: "local" },
          { id: 3, role: "user", content: "还没答的" },
        ],
        archives: [],
        pendingPrompt: "还没答的",
      }),
    );
    const session = useIntelligenceSession();
    expect([session.draft, session.restoredNotice, session.messages.length, session.pending]).toEqual([
      "还没答的",
      "上次任务因应用退出而中断，问题和上下文已恢复，可重新发送。",
      2,
      false,
    ]);
  });

  it("keeps the conversation in memory when the storage is full", async () => {
    const state = harness(provider(null), () => new Response(""));
    state.storage.full = true;
    const session = useIntelligenceSession();
    await session.submitQuestion("总结");
    expect([session.messages.length, session.requestError, state.storage.items.size]).toEqual([2, null, 0]);
    state.storage.full = false;
    session.setDraft("下一个");
    expect(readStoredSession(state.storage.getItem(SESSION_KEY)).messages.length).toBe(2);
  });

  it("drops an answer that arrives after the conversation was cleared", async () => {
    let release: (response: Response) => void = () => {};
    const state = harness(provider("https://llm.example.net/v1"), () => new Promise<Response>((resolve) => (release = resolve)));
    const session = useIntelligenceSession();
    const activation = useIntelligenceActivationStore();
    const asked = session.submitQuestion("带伞吗");
    // The provider has the question in hand.
    await expect.poll(() => state.posted.length).toBe(1);
    session.clearConversation();
    release(sse([chunk("迟到", "stop")]));
    await asked;
    expect([session.messages.length, session.pending, session.requestError, activation.active]).toEqual([0, false, null, false]);
  });

  it("edits a question and asks again with the history before it; deleting an exchange removes both", async () => {
    harness(provider(null), () => new Response(""));
    const session = useIntelligenceSession();
    await session.submitQuestion("第一问 总结");
    await session.submitQuestion("第二问");
    const second = session.messages[2]!;
    await session.editAndRegenerate(second.id, "改过的第二问");
    expect(session.messages.map((message) => message.content.split("\n")[0]).join("|")).toBe("第一问 总结|【当前概况】|改过的第二问|【当前概况】");
    session.deleteExchange(session.messages[0]!.id);
    expect(session.messages.map((message) => message.role).join(",")).toBe("user,assistant");
    session.deleteExchange(session.messages[1]!.id);
    expect([session.messages.length, session.conversationStartedAt]).toEqual([0, null]);
  });

  it("ignores empty text and a second question while one is pending", async () => {
    harness(provider(null), () => new Response(""));
    const session = useIntelligenceSession();
    await session.submitQuestion("   ");
    const first = session.submitQuestion("总结");
    const second = session.submitQuestion("再问");
    await Promise.all([first, second]);
    expect(session.messages.filter((message) => message.role === "user").map((message) => message.content)).toEqual(["总结"]);
  });
});
