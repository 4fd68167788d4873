import { describe, expect, it } from "vitest";
import { AnswerStreamError, asksForSummary, localBriefingAnswer, readAnswer } from "./answer-stream";

function ndjson(pieces: Array<string | Uint8Array>, status = 200): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(typeof piece === "string" ? encoder.encode(piece) : piece);
      controller.close();
    },
  });
  return new Response(body, { status, headers: { "content-type": "application/x-ndjson" } });
}

async function failure(promise: Promise<unknown>): Promise<[string, string]> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof AnswerStreamError) return [error.message, error.partial];
    throw error;
  }
  return ["resolved", ""];
}

const line = (record: unknown) => `${JSON.stringify(record)}\n`;

describe("the answer client", () => {
  it("appends deltas and takes the done line's answer", async () => {
    const seen: string[] = [];
    const text = line({ type: "delta", text: "今天" }) + line({ type: "delta", text: "有雨" }) + line({ type: "done", answer: "今天有雨。", model: "m", provider: "p" });
    const answer = await readAnswer(ndjson([text.slice(0, 9), text.slice(9)]), (piece) => seen.push(piece));
    expect(answer).toEqual({ answer: "今天有雨。", model: "m", provider: "p" });
    expect(seen).toEqual(["今天", "有雨"]);
  });

  it.each([
    ["an error line", [line({ type: "delta", text: "半" }), line({ type: "error", message: "上游失败" })], "上游失败", "半"],
    ["an error line without text", [line({ type: "error" })], "回答被中断，请重试", ""],
    ["no done line", [line({ type: "delta", text: "半" })], "回答连接提前结束，已显示的内容可能不完整，请重试", "半"],
    ["an empty body", [], "回答数据流为空，请重试", ""],
    ["over 2,000,000 bytes", [line({ type: "delta", text: "a" }), new Uint8Array(2_000_000)], "回答数据过大，请缩小问题范围", "a"],
  ])("fails on %s", async (_name, pieces, text, partial) => {
    expect(await failure(readAnswer(ndjson(pieces)))).toEqual([text, partial]);
  });

  it.each([
    [500, { error: { message: "服务繁忙" } }, "服务繁忙"],
    [502, { message: "not read" }, "雀维智能暂时无法回答"],
  ])("a %d answer fails with its error.message", async (status, body, text) => {
    const response = new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
    expect((await failure(readAnswer(response)))[0]).toBe(text);
  });

  it("reads a plain JSON answer", async () => {
    const response = new Response(JSON.stringify({ answer: "答", model: "m", provider: "local" }), { headers: { "content-type": "application/json" } });
    expect(await readAnswer(response)).toEqual({ answer: "答", model: "m", provider: "local" });
  });
});

describe("the local briefing engine", () => {
  it.each([
    ["请总结当前所有关联信息", true],
    ["給我簡報", true],
    ["今日のまとめ", true],
    ["Please SUMMARIZE", true],
    ["a briefing please", true],
    ["summarise it", true],
    ["今天出门要带伞吗？", false],
  ])("%s asks for the summary: %s", (question, summary) => {
    expect(asksForSummary(question)).toBe(summary);
    const answer = localBriefingAnswer(question, "S", "N");
    expect(answer.answer).toBe(summary ? "S" : "S\n\nN");
    expect([answer.model, answer.provider]).toEqual(["quorvel-local-briefing-v1", "local"]);
  });
});
