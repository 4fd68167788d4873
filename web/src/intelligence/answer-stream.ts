// Reading the answer of "/v1/intelligence/respond": NDJSON lines of
// { type: "delta" | "done" | "error" } when streamed, else one JSON answer.
// The local briefing engine's question rule lives here too.
//
// Contract: failures are thrown as `AnswerStreamError` with the user-facing
// text and the text received so far; the streamed body is capped at
// MAX_ANSWER_BYTES.

import { translateText } from "@/i18n/text-tables";

const MAX_ANSWER_BYTES = 2_000_000;

// The texts in the page's language, read when an error is made.
export const ANSWER_ERRORS = {
  get interrupted() {
    return translateText("intelligenceAnswer.error.interrupted");
  },
  get tooLarge() {
    return translateText("intelligenceAnswer.error.tooLarge");
  },
  get empty() {
    return translateText("intelligenceAnswer.error.empty");
  },
  get noDone() {
    return translateText("intelligenceAnswer.error.noDone");
  },
  get unavailable() {
    return translateText("intelligenceAnswer.error.unavailable");
  },
};

export class AnswerStreamError extends Error {
  readonly partial: string;
  constructor(message: string, partial = "") {
    super(message);
    this.name = "AnswerStreamError";
    this.partial = partial;
  }
}

export interface IntelligenceAnswer {
  answer: string;
  model: string | null;
  provider: string | null;
}

function answerOf(record: Record<string, unknown>): IntelligenceAnswer {
  return {
    answer: typeof record.answer === "string" ? record.answer : "",
    model: typeof record.model === "string" ? record.model : null,
    provider: typeof record.provider === "string" ? record.provider : null,
  };
}

function errorText(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

export async function readAnswer(response: Response, onDelta: (text: string) => void = () => {}): Promise<IntelligenceAnswer> {
  if (!response.ok) {
    const body = (await response.json().catch(() => null)) as { error?: { message?: unknown } } | null;
    throw new AnswerStreamError(errorText(body?.error?.message, ANSWER_ERRORS.unavailable));
  }
  const type = response.headers.get("content-type") ?? "";
  if (!type.includes("application/x-ndjson")) {
    const body = (await response.json().catch(() => null)) as Record<string, unknown> | null;
    if (!body || typeof body !== "object") throw new AnswerStreamError(ANSWER_ERRORS.unavailable);
    return answerOf(body);
  }
  if (!response.body) throw new AnswerStreamError(ANSWER_ERRORS.empty);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let bytes = 0;
  let buffer = "";
  let text = "";
  let result: IntelligenceAnswer | null = null;

  const line = (raw: string) => {
    const trimmed = raw.trim();
    if (trimmed === "" || result) return;
    let record: Record<string, unknown>;
    try {
      record = JSON.parse(trimmed) as Record<string, unknown>;
    } catch {
      throw new AnswerStreamError(ANSWER_ERRORS.interrupted, text);
    }
    if (record.type === "delta" && typeof record.text === "string") {
      text += record.text;
      onDelta(record.text);
    } else if (record.type === "done") {
      result = answerOf(record);
    } else if (record.type === "error") {
      throw new AnswerStreamError(errorText(record.message, ANSWER_ERRORS.interrupted), text);
    }
  };

  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (value) {
        bytes += value.byteLength;
        if (bytes > MAX_ANSWER_BYTES) throw new AnswerStreamError(ANSWER_ERRORS.tooLarge, text);
      }
      buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let newline = buffer.indexOf("\n");
      while (newline >= 0) {
        line(buffer.slice(0, newline));
        buffer = buffer.slice(newline + 1);
        newline = buffer.indexOf("\n");
      }
      if (done) break;
    }
    line(buffer);
  } finally {
    reader.cancel().catch(() => {});
  }
  if (bytes === 0) throw new AnswerStreamError(ANSWER_ERRORS.empty);
  if (!result) throw new AnswerStreamError(ANSWER_ERRORS.noDone, text);
  return result;
}

// ---------------------------------------------------------------- local briefing engine

const LOCAL_PROVIDER = "local";
const LOCAL_MODEL = "quorvel-local-briefing-v1";
const SUMMARY_WORDS = ["总结", "简报", "注意事项", "總結", "簡報", "まとめ", "要約"];
const SUMMARY_PATTERN = /summari[sz]e|briefing/i;

// Whether a question asks for the briefing alone.
export function asksForSummary(question: string): boolean {
  return SUMMARY_WORDS.some((word) => question.includes(word)) || SUMMARY_PATTERN.test(question);
}

// The local engine's answer: the summary alone, or the summary and the notice.
export function localBriefingAnswer(question: string, summary: string, notice: string): IntelligenceAnswer {
  return { answer: asksForSummary(question) ? summary : `${summary}\n\n${notice}`, model: LOCAL_MODEL, provider: LOCAL_PROVIDER };
}
