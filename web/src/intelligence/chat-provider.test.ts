import { describe, expect, it } from "vitest";
import { ChatProviderError, chatRequestBody, readChatEventStream, readChatJson, resolveChatEndpoint } from "./chat-provider";

// A response whose body arrives in the given pieces.
function streamed(pieces: string[], type = "text/event-stream"): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(encoder.encode(piece));
      controller.close();
    },
  });
  return new Response(body, { headers: { "content-type": type } });
}

const delta = (content: string, finish: string | null = null) =>
  `data: ${JSON.stringify({ choices: [{ delta: { content }, finish_reason: finish } ] })}\n`;

async function failure(promise: Promise<unknown>): Promise<[string, string]> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof ChatProviderError) return [error.message, error.partial];
    throw error;
  }
  return ["resolved", ""];
}

describe("chat endpoint", () => {
  it.each([
    ["https://api.example.com/v1/chat/completions/", true, "https://api.example.com/v1/chat/completions", "openai-compatible"],
    ["https://api.example.com/v1//", true, "https://api.example.com/v1/chat/completions", "openai-compatible"],
    ["https://api.deepseek.com", true, "https://api.deepseek.com/chat/completions", "deepseek"],
    ["http://localhost:8080/v1", true, "http://localhost:8080/v1/chat/completions", "openai-compatible"],
    ["http://127.0.0.1:9/v1", true, "http://127.0.0.1:9/v1/chat/completions", "openai-compatible"],
    ["http://[::1]:9/v1", true, "http://[::1]:9/v1/chat/completions", "openai-compatible"],
  ] as const)("%s", (base, allowPrivate, url, providerId) => {
    expect(resolveChatEndpoint(base, allowPrivate)).toEqual({ url, providerId });
  });

  it.each([
    ["http://example.com/v1", true, "远程模型接口必须使用 HTTPS"],
    ["http://localhost:8080/v1", false, "远程模型接口必须使用 HTTPS"],
    ["not a url", true, "远程模型接口必须使用 HTTPS"],
    ["https://user:pw@api.example.com/v1", true, "模型接口地址不能包含账号、查询参数或片段"],
    ["https://api.example.com/v1?x=1", true, "模型接口地址不能包含账号、查询参数或片段"],
    ["https://api.example.com/v1#top", true, "模型接口地址不能包含账号、查询参数或片段"],
    ["https://api.example.com/v1", false, "该模型接口域名未被服务端允许"],
  ] as const)("refuses %s", (base, allowPrivate, text) => {
    expect(() => resolveChatEndpoint(base, allowPrivate)).toThrow(text);
  });
});

describe("chat request body", () => {
  it("maps DeepSeek's model names, turns thinking off and keeps member order", () => {
    const body = chatRequestBody({
      providerId: "deepseek",
      model: "deepseek-v4-flash",
      locale: "en",
      history: [{ role: "user", content: "q0" }, { role: "assistant", content: "a0" }],
      context: "{}",
      question: "带伞吗？",
      stream: true,
    });
    expect(Object.keys(body)).toEqual(["model", "messages", "stream", "temperature", "max_tokens", "thinking"]);
    expect(body.model).toBe("deepseek-flash");
    expect(body.thinking).toEqual({ type: "disabled" });
    expect([body.temperature, body.max_tokens]).toEqual([0.3, 8192]);
    expect(body.messages.map((message) => message.role)).toEqual(["system", "user", "assistant", "user"]);
    expect(body.messages[0]!.content).toContain("请使用English回答。");
    expect(body.messages[3]!.content).toBe("<quorvel_context>\n{}\n</quorvel_context>\n\n用户问题：带伞吗？");
  });

  it("sends other providers' models as they are, and no stream flag when not streaming", () => {
    const body = chatRequestBody({ providerId: "openai-compatible", model: "deepseek-v4-flash", locale: "zh-CN", history: [], context: "", question: "x", stream: false });
    expect(body.model).toBe("deepseek-v4-flash");
    expect("stream" in body).toBe(false);
    expect("thinking" in body).toBe(false);
  });
});

describe("chat answers", () => {
  it("joins streamed pieces split anywhere, skipping [DONE] and comments", async () => {
    const text = `: keep-alive\n${delta("你")}${delta("好")}${delta("", "stop")}data: [DONE]\n`;
    const seen: string[] = [];
    const answer = await readChatEventStream(streamed([text.slice(0, 7), text.slice(7, 40), text.slice(40)]), (piece) => seen.push(piece));
    expect(answer).toBe("你好");
    expect(seen).toEqual(["你", "好"]);
  });

  it.each([
    ["length", [delta("部分"), delta("回答", "length")], "回答达到长度上限，内容尚未完整，请缩小问题范围或继续提问", "部分回答"],
    ["another reason", [delta("部分"), delta("", "content_filter")], "模型未完整结束回答，请重试", "部分"],
    ["an error member", [delta("部分"), `data: {"error":{"message":"x"}}\n`], "模型数据流返回错误", "部分"],
    ["no stop", [delta("部分")], "回答连接提前结束，已收到的内容可能不完整，请重试", "部分"],
    ["stop without text", [delta("", "stop")], "回答连接提前结束，已收到的内容可能不完整，请重试", ""],
    ["bad JSON", ["data: {oops\n"], "模型数据流格式无效", ""],
    ["an endless line", ["data: " + "x".repeat(200_001)], "模型数据流格式无效", ""],
    ["too much text", [delta("x".repeat(60_000)), delta("y".repeat(40_001))], "回答过长，请缩小问题范围", "x".repeat(60_000)],
  ])("fails on %s and keeps the partial text", async (_name, pieces, text, partial) => {
    expect(await failure(readChatEventStream(streamed(pieces)))).toEqual([text, partial]);
  });

  it("reports a missing body", async () => {
    expect(await failure(readChatEventStream(new Response(null)))).toEqual(["模型返回了空数据流", ""]);
  });

  it.each([
    [200, { choices: [{ message: { content: "答" }, finish_reason: "stop" }] }, "resolved"],
    [200, { choices: [{ message: { content: "" } }] }, "智能模型没有返回有效内容"],
    [200, { choices: [{ message: { content: "半" }, finish_reason: "length" }] }, "回答达到长度上限，内容尚未完整，请缩小问题范围或继续提问"],
    [429, { error: { message: "quota exceeded" } }, "智能模型服务暂不可用：quota exceeded"],
    [500, {}, "智能模型服务暂不可用"],
  ])("a JSON answer %d", async (status, body, text) => {
    const response = new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
    expect((await failure(readChatJson(response)))[0]).toBe(text);
  });
});
