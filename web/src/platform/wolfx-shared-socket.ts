// One Wolfx "all_eew" line per page in Web Preview, shared by the warning
// pipeline and the earthquake catalogue: each joins with the queries it needs
// and its handlers; the line opens with the first and closes with the last.
//
// Contract: a message counts as answering its query when any participant
// used it; every participant sees open, disconnect and every message.

import type { TextError } from "@/i18n/text-error";
import { createWolfxSocket, type WolfxQuery, type WolfxSocketLike } from "./wolfx-socket";

interface WolfxParticipant {
  queries: readonly WolfxQuery[];
  onOpen?: () => void;
  onDisconnect?: (error: TextError) => void;
  onError?: (error: string) => void;
  // Answers false when the message was of no use to this participant.
  onMessage?: (message: Record<string, unknown>) => boolean | void;
}

interface SharedSocketOptions {
  url: string;
  createSocket?: (url: string) => WolfxSocketLike;
  reconnectDelayMs?: number;
}

interface SharedLine {
  close: () => void;
  queries: WolfxQuery[];
  participants: Set<WolfxParticipant>;
  open: boolean;
}

let line: SharedLine | null = null;

function openLine(options: SharedSocketOptions): SharedLine {
  const participants = new Set<WolfxParticipant>();
  // The socket reads this list on every tick, so a later participant's queries are sent too.
  const queries: WolfxQuery[] = [];
  const created: SharedLine = { close: () => {}, queries, participants, open: false };
  created.close = createWolfxSocket({
    ...options,
    queries,
    onOpen: () => {
      created.open = true;
      for (const participant of [...participants]) participant.onOpen?.();
    },
    onDisconnect: (error) => {
      created.open = false;
      for (const participant of [...participants]) participant.onDisconnect?.(error);
    },
    onError: (error) => {
      for (const participant of [...participants]) participant.onError?.(error);
    },
    onMessage: (message) => {
      let used = false;
      for (const participant of [...participants]) if (participant.onMessage?.(message) !== false) used = true;
      return used;
    },
  });
  return created;
}

export function joinSharedWolfxSocket(participant: WolfxParticipant, options: SharedSocketOptions): () => void {
  const current = line ?? (line = openLine(options));
  current.participants.add(participant);
  for (const query of participant.queries) {
    if (!current.queries.some((held) => held.type === query.type)) current.queries.push(query);
  }
  if (current.open) participant.onOpen?.();
  let joined = true;
  return () => {
    if (!joined) return;
    joined = false;
    current.participants.delete(participant);
    if (current.participants.size === 0) {
      if (line === current) line = null;
      current.close();
    }
  };
}
