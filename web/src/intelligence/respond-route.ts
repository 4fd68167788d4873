// The answer behind "/v1/intelligence/respond", produced in the page: the
// configured chat provider through the back end's streaming bridge (the back
// end puts in the real token), or without one the local briefing engine.
//
// Contract: the request body is read with every field bounded; the answer is
// NDJSON ({type:"delta"}…, then {type:"done"} or {type:"error"}) when the
// caller accepts it, else one JSON answer (a failure: 503 with
// { error: { message } }). The provider call gives up after CHAT_TIMEOUT_MS.

import type { IntelligenceProviderStatus } from "@/platform/contracts";
import { localBriefingAnswer, type IntelligenceAnswer } from "./answer-stream";
import {
  CHAT_ERRORS,
  CHAT_TIMEOUT_MS,
  ChatProviderError,
  chatRequestBody,
  readChatEventStream,
  readChatJson,
  resolveChatEndpoint,
  type ChatTurn,
} from "./chat-provider";
import { failureMessage } from "@/platform/transfer-failure";
import { timedSignal } from "@/platform/bounded-fetch";

export const REQUEST_LIMITS = { question: 2_000, context: 20_000, localSummary: 8_000, history: 10, historyContent: 4_000 } as const;
const NATIVE_MANAGED_KEY = "native-managed";

interface RespondRequest {
  locale: string;
  question: string;
  context: string;
  localSummary: string;
  history: ChatTurn[];
}

const text = (value: unknown, limit: number) => (typeof value === "string" ? value.slice(0, limit) : "");

export function readRespondRequest(raw: unknown): RespondRequest {
  const record = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const history = Array.isArray(record.history) ? record.history : [];
  return {
    locale: text(record.locale, 16) || "zh-CN",
    question: text(record.question, REQUEST_LIMITS.question),
    context: text(record.context, REQUEST_LIMITS.context),
    localSummary: text(record.localSummary, REQUEST_LIMITS.localSummary),
    history: history
      .slice(-REQUEST_LIMITS.history)
      .filter((turn): turn is { role: "user" | "assistant"; content: string } => {
        const entry = turn as Record<string, unknown> | null;
        return !!entry && (entry.role === "user" || entry.role === "assistant") && typeof entry.content === "string";
      })
      .map((turn) => ({ role: turn.role, content: turn.content.slice(0, REQUEST_LIMITS.historyContent) })),
  };
}

interface IntelligenceResponderDeps {
  readSetup: () => Promise<IntelligenceProviderStatus>;
  // The transport to the provider (the native streaming bridge on the desktop).
  chatFetch: typeof fetch;
  localNotice: (locale: string) => string;
  timeoutMs?: number;
}

type DeltaSink = (piece: string) => void;

async function askProvider(
  deps: IntelligenceResponderDeps,
  setup: IntelligenceProviderStatus,
  request: RespondRequest,
  stream: boolean,
  onDelta: DeltaSink,
  outer: AbortSignal | undefined,
): Promise<IntelligenceAnswer> {
  const endpoint = resolveChatEndpoint(setup.baseUrl ?? "", true);
  const model = setup.model ?? "";
  const body = chatRequestBody({ providerId: endpoint.providerId, model, locale: request.locale, history: request.history, context: request.context, question: request.question, stream });
  const timed = timedSignal(deps.timeoutMs ?? CHAT_TIMEOUT_MS, outer);
  try {
    let response: Response;
    try {
      response = await deps.chatFetch(endpoint.url, {
        method: "POST",
        redirect: "error",
        headers: { "content-type": "application/json", authorization: `Bearer ${NATIVE_MANAGED_KEY}` },
        body: JSON.stringify(body),
        signal: timed.signal,
      });
    } catch (error) {
      if (outer?.aborted) throw error;
      throw new ChatProviderError(timed.timedOut() ? CHAT_ERRORS.timeout : CHAT_ERRORS.unreachable);
    }
    const type = response.headers.get("content-type") ?? "";
    let answer: string;
    try {
      answer = response.ok && type.includes("text/event-stream") ? await readChatEventStream(response, onDelta) : await readChatJson(response);
    } catch (error) {
      if (timed.timedOut() && !(error instanceof ChatProviderError)) throw new ChatProviderError(CHAT_ERRORS.timeout);
      throw error;
    }
    return { answer, model, provider: endpoint.providerId };
  } finally {
    timed.done();
  }
}

async function generate(deps: IntelligenceResponderDeps, request: RespondRequest, stream: boolean, onDelta: DeltaSink, signal?: AbortSignal) {
  const setup = await deps.readSetup();
  if (!setup.configured) return localBriefingAnswer(request.question, request.localSummary, deps.localNotice(request.locale));
  return askProvider(deps, setup, request, stream, onDelta, signal);
}

const messageOf = (error: unknown) =>
  failureMessage(error, CHAT_ERRORS.unavailable);

export function createIntelligenceResponder(deps: IntelligenceResponderDeps) {
  return async (init: RequestInit | undefined): Promise<Response> => {
    const raw = typeof init?.body === "string" ? init.body : await new Response(init?.body ?? "").text();
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = null;
    }
    const request = readRespondRequest(parsed);
    const accept = new Headers(init?.headers).get("accept") ?? "";
    const signal = init?.signal ?? undefined;
    if (!accept.includes("application/x-ndjson")) {
      try {
        const answer = await generate(deps, request, false, () => {}, signal);
        return new Response(JSON.stringify({ answer: answer.answer, model: answer.model, provider: answer.provider }), { headers: { "content-type": "application/json" } });
      } catch (error) {
        return new Response(JSON.stringify({ error: { message: messageOf(error) } }), { status: 503, headers: { "content-type": "application/json" } });
      }
    }
    const encoder = new TextEncoder();
    const line = (record: unknown) => encoder.encode(`${JSON.stringify(record)}\n`);
    const body = new ReadableStream<Uint8Array>({
      async start(controller) {
        try {
          const answer = await generate(deps, request, true, (piece) => controller.enqueue(line({ type: "delta", text: piece })), signal);
          controller.enqueue(line({ type: "done", answer: answer.answer, model: answer.model, provider: answer.provider }));
        } catch (error) {
          if (signal?.aborted) {
            controller.error(error);
            return;
          }
          controller.enqueue(line({ type: "error", message: messageOf(error) }));
        }
        controller.close();
      },
    });
    return new Response(body, { headers: { "content-type": "application/x-ndjson" } });
  };
}
