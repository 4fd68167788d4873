// A request that gets no HTTP answer at all (no network, host unreachable,
// or refused by the page's content policy) rejects with a TypeError whose
// text is the engine's own: "Failed to fetch" (Chromium and WebView2),
// "Load failed" (WebKit), "NetworkError when attempting to fetch resource."
// (Gecko); the account client words its own as "Network request failed".
// None of them tells a reader anything, so every place that shows a failure
// shows its own text for these instead.

const ENGINE_TEXTS = new Set(["Failed to fetch", "Load failed", "NetworkError when attempting to fetch resource.", "Network request failed"]);

export function isTransferFailure(reason: unknown): boolean {
  return reason instanceof Error && ENGINE_TEXTS.has(reason.message.trim());
}

// The failure's own text when it has one worth showing, else `fallback`.
export function failureMessage(reason: unknown, fallback: string): string {
  if (isTransferFailure(reason)) return fallback;
  if (reason instanceof Error && reason.message.trim() !== "") return reason.message;
  if (typeof reason === "string" && reason.trim() !== "" && !ENGINE_TEXTS.has(reason.trim())) return reason;
  return fallback;
}

// A failure's own text for a person: its message or thrown text, none for a
// failed transfer (whose text means nothing there) or an empty one.
export function failureText(reason: unknown): string | null {
  if (isTransferFailure(reason)) return null;
  if (reason instanceof Error && reason.message.trim() !== "") return reason.message;
  if (typeof reason === "string" && reason.trim() !== "" && !isTransferFailure(new Error(reason))) return reason;
  return null;
}
