import { describe, expect, it } from "vitest";
import type { IntelligenceProviderStatus } from "@/platform/contracts";
import { AnswerStreamError, readAnswer } from "./answer-stream";
import { createIntelligenceResponder, readRespondRequest } from "./respond-route";

const setup = (baseUrl: string | null, configured = true): IntelligenceProviderStatus => ({
  configured,
  tokenLabel: configured ? "sk-…abcd" : null,
  baseUrl,
  model: "deepseek-v4-flash",
  configurationSupported: true,
});

function sse(lines: string[]): Response {
  return new Response(lines.map((line) => `data: ${line}\n\n`).join(""), { headers: { "content-type": "text/event-stream" } });
}
const chunk = (content: string, finish: string | null = null) => JSON.stringify({ choices: [{ delta: { content }, finish_reason: finish }] });

interface Sent {
  url: string;
  init: RequestInit;
}

function responder(status: IntelligenceProviderStatus, answer: (sent: Sent) => Promise<Response> | Response, timeoutMs?: number) {
  const sent: Sent[] = [];
  const respond = createIntelligenceResponder({
    readSetup: async () => status,
    chatFetch: async (url, init) => {
      const entry = { url: String(url), init: init ?? {} };
      sent.push(entry);
      return answer(entry);
    },
    localNotice: () => "本地引擎提示",
    timeoutMs,
  });
  return { sent, respond };
}

const ask = (question: string, extra: Record<string, unknown> = {}) => ({
  method: "POST",
  headers: { "content-type": "application/json", accept: "application/x-ndjson" },
  body: JSON.stringify({ locale: "zh-CN", question, context: "{\"weather\":null}", localSummary: "【当前概况】\n• 晴", history: [], ...extra }),
});

async function outcome(response: Response): Promise<[string, string]> {
  const seen: string[] = [];
  try {
    const answer = await readAnswer(response, (piece) => seen.push(piece));
    return ["done", `${answer.answer}|${answer.model}|${answer.provider}|${seen.join("")}`];
  } catch (error) {
    if (error instanceof AnswerStreamError) return [error.message, error.partial];
    throw error;
  }
}

describe("the intelligence answer route", () => {
  it("streams a provider's answer, posting to the trimmed chat endpoint with the native-managed key", async () => {
    const { sent, respond } = responder(setup("https://llm.example.net/v1/chat/completions/"), () => sse([chunk("带"), chunk("伞。", "stop"), "[DONE]"]));
    expect(await outcome(await respond(ask("今天出门要带伞吗？")))).toEqual(["done", "带伞。|deepseek-v4-flash|openai-compatible|带伞。"]);
    expect(sent.map((entry) => entry.url)).toEqual(["https://llm.example.net/v1/chat/completions"]);
    const init = sent[0]!.init;
    expect(init.redirect).toBe("error");
    expect((init.headers as Record<string, string>).authorization).toBe("Bearer native-managed");
    const body = JSON.parse(String(init.body)) as { model: string; stream: boolean; messages: Array<{ content: string }> };
    expect([body.model, body.stream]).toEqual(["deepseek-v4-flash", true]);
    expect(body.messages.at(-1)!.content).toBe('<quorvel_context>\n{"weather":null}\n</quorvel_context>\n\n用户问题：今天出门要带伞吗？');
  });

  it("keeps the partial text when the answer hits the length limit", async () => {
    const { respond } = responder(setup("https://api.deepseek.com"), () => sse([chunk("前半段"), chunk("", "length")]));
    expect(await outcome(await respond(ask("问题")))).toEqual(["回答达到长度上限，内容尚未完整，请缩小问题范围或继续提问", "前半段"]);
  });

  it.each([
    ["总结", "【当前概况】\n• 晴"],
    ["请给我今天的简报", "【当前概况】\n• 晴"],
    ["明天会下雪吗？", "【当前概况】\n• 晴\n\n本地引擎提示"],
  ])("without a provider %s gets the local briefing", async (question, answer) => {
    const { sent, respond } = responder(setup(null, false), () => {
      throw new Error("no provider call expected");
    });
    expect(await outcome(await respond(ask(question)))).toEqual(["done", `${answer}|quorvel-local-briefing-v1|local|`]);
    expect(sent).toEqual([]);
  });

  it.each([
    ["a refused address", setup("http://example.com/v1"), () => sse([]), "远程模型接口必须使用 HTTPS"],
    ["a transport failure", setup("https://llm.example.net/v1"), () => Promise.reject(new TypeError("network")), "无法连接智能模型服务"],
    [
      "a provider refusal",
      setup("https://llm.example.net/v1"),
      () => new Response(JSON.stringify({ error: { message: "Insufficient Balance" } }), { status: 402, headers: { "content-type": "application/json" } }),
      "智能模型服务暂不可用：Insufficient Balance",
    ],
  ])("answers %s as an error line", async (_name, status, answer, text) => {
    const { respond } = responder(status, answer);
    expect(await outcome(await respond(ask("问题")))).toEqual([text, ""]);
  });

  it("gives up on a provider that does not answer in time", async () => {
    const { respond } = responder(
      setup("https://llm.example.net/v1"),
      ({ init }) =>
        new Promise<Response>((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
      5,
    );
    expect(await outcome(await respond(ask("问题")))).toEqual(["智能模型响应超时，请稍后重试", ""]);
  });

  it("answers one JSON record when the caller does not stream", async () => {
    const { sent, respond } = responder(setup("https://api.deepseek.com/"), () =>
      new Response(JSON.stringify({ choices: [{ message: { content: "好" }, finish_reason: "stop" }] }), { headers: { "content-type": "application/json" } }),
    );
    const response = await respond({ method: "POST", body: JSON.stringify({ question: "q" }) });
    expect(await response.text()).toBe('{"answer":"好","model":"deepseek-v4-flash","provider":"deepseek"}');
    const body = JSON.parse(String(sent[0]!.init.body)) as Record<string, unknown>;
    expect([body.model, "stream" in body, body.thinking]).toEqual(["deepseek-flash", false, { type: "disabled" }]);
  });

  it("bounds every field of the request", () => {
    const history = Array.from({ length: 14 }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `${i}`.padEnd(5_000, "x") }));
    const request = readRespondRequest({ question: "q".repeat(3_000), context: "c".repeat(30_000), localSummary: "s".repeat(9_000), history: [...history, { role: "system", content: "x" }] });
    expect([request.question.length, request.context.length, request.localSummary.length]).toEqual([2_000, 20_000, 8_000]);
    expect(request.history).toHaveLength(9);
    expect(request.history.every((turn) => turn.content.length === 4_000)).toBe(true);
    expect(readRespondRequest("nonsense")).toEqual({ locale: "zh-CN", question: "", context: "", localSummary: "", history: [] });
  });
});
