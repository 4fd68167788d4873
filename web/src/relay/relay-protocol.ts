// The messages the settings, developer and EEW test windows exchange with the
// main window over broadcast channels of this origin. Every message is a plain
// JSON object, copied through JSON before it is posted, so that no window ever
// shares a live object with another. Anything that is not an object, has an
// unknown type, or is a request or reply without an id is ignored.

import { TextError, isTextRef, textRefOf, type TextRef } from "@/i18n/text-error";

export const SETTINGS_RELAY_CHANNEL = "quorvel.settings-window.v1";
export const DEVELOPER_RELAY_CHANNEL = "quorvel.developer-window.v1";
export const EEW_TEST_RELAY_CHANNEL = "quorvel.eew-test-window.v1";

const RELAY_MESSAGE_TYPES = [
  "ready",
  "subscribe",
  "ping",
  "heartbeat",
  "navigate",
  "snapshot",
  "request",
  "reply",
  "closed",
  "offline",
] as const;
export type RelayMessageType = (typeof RELAY_MESSAGE_TYPES)[number];

export interface RelayMessage {
  type: RelayMessageType;
  id?: string;
  method?: string;
  command?: unknown;
  value?: unknown;
  state?: unknown;
  error?: string;
  // The key of `error` where it is one of the program's own failures.
  errorText?: TextRef;
}

export const relayCopy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

export function readRelayMessage(data: unknown): RelayMessage | null {
  if (typeof data !== "object" || data === null || Array.isArray(data)) return null;
  const message = data as Record<string, unknown>;
  if (!(RELAY_MESSAGE_TYPES as readonly unknown[]).includes(message.type)) return null;
  if ((message.type === "request" || message.type === "reply") && (typeof message.id !== "string" || message.id === "")) {
    return null;
  }
  return message as unknown as RelayMessage;
}

// One end of a relay channel. Tests hand in their own; pages use the browser's BroadcastChannel.
export interface RelayPort {
  post(message: RelayMessage): void;
  close(): void;
}

export function openRelayPort(name: string, onMessage: (message: RelayMessage) => void): RelayPort {
  if (typeof BroadcastChannel === "undefined") return { post: () => {}, close: () => {} };
  const channel = new BroadcastChannel(name);
  channel.onmessage = (event: MessageEvent) => {
    const message = readRelayMessage(event.data);
    if (message) onMessage(message);
  };
  let open = true;
  return {
    post: (message) => {
      if (open) channel.postMessage(relayCopy(message));
    },
    close: () => {
      if (!open) return;
      open = false;
      channel.close();
    },
  };
}

export function newRequestId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

// A failed request's reply: the failure's text, and its key when it is ours.
export function failureReply(id: string | undefined, reason: unknown): RelayMessage {
  const text = textRefOf(reason);
  return text === null ? { type: "reply", id, error: errorMessage(reason) } : { type: "reply", id, error: errorMessage(reason), errorText: text };
}

// The failure a reply carries, as the requester rethrows it.
export function replyFailure(reply: RelayMessage & { error: string }): Error {
  return isTextRef(reply.errorText) ? new TextError(reply.errorText.key, reply.errorText.params) : new Error(reply.error);
}

export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}
