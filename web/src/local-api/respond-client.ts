// Asking "/v1/intelligence/respond" at the API base: every request belongs to
// the cancellation group "intelligence"; streamed answers arrive as NDJSON.
//
// Contract: resolves with the final answer or throws `AnswerStreamError`
// (with the text received so far); an abort rejects with the abort error.

import { cancellableLocalFetch } from "@/local-api/local-fetch";
import { isAbortError } from "@/weather/weather-provider-error";
import { makerApiBaseUrl } from "@/platform/service-config";
import { ANSWER_ERRORS, AnswerStreamError, readAnswer, type IntelligenceAnswer } from "../intelligence/answer-stream";
import { REQUEST_LIMITS } from "../intelligence/respond-route";
import { failureMessage } from "@/platform/transfer-failure";

const INTELLIGENCE_GROUP = "intelligence";
const RESPOND_PATH = "/v1/intelligence/respond";

export interface RespondQuestion {
  locale: string;
  question: string;
  context: string;
  localSummary: string;
  history: readonly { role: "user" | "assistant"; content: string }[];
}

interface RespondClientDeps {
  fetch?: typeof fetch;
  apiBase?: () => string;
  token?: () => string | null;
}

const groupFetch = cancellableLocalFetch(INTELLIGENCE_GROUP);

function respondBody(question: RespondQuestion): string {
  return JSON.stringify({
    locale: question.locale,
    question: question.question.slice(0, REQUEST_LIMITS.question),
    context: question.context.slice(0, REQUEST_LIMITS.context),
    localSummary: question.localSummary.slice(0, REQUEST_LIMITS.localSummary),
    history: question.history.slice(-REQUEST_LIMITS.history).map((turn) => ({ role: turn.role, content: turn.content.slice(0, REQUEST_LIMITS.historyContent) })),
  });
}

export async function askIntelligence(
  question: RespondQuestion,
  onDelta: (text: string) => void,
  signal?: AbortSignal,
  deps: RespondClientDeps = {},
): Promise<IntelligenceAnswer> {
  const headers: Record<string, string> = { "content-type": "application/json", accept: "application/x-ndjson" };
  const token = deps.token?.() ?? null;
  if (token) headers.authorization = `Bearer ${token}`;
  const base = (deps.apiBase ?? makerApiBaseUrl)().replace(/\/+$/, "");
  let response: Response;
  try {
    response = await (deps.fetch ?? groupFetch)(`${base}${RESPOND_PATH}`, { method: "POST", headers, body: respondBody(question), signal });
  } catch (error) {
    if (isAbortError(error) || signal?.aborted) throw error;
    throw new AnswerStreamError(failureMessage(error, ANSWER_ERRORS.unavailable));
  }
  return readAnswer(response, onDelta);
}
