// What the local-context card of the settings shows of the conversation: the
// number of closed conversations, whether one is going on, and whether an
// answer is being written. The main window sends it to the settings window as
// the relay's "intelligence" part.

export interface LocalContextSummary {
  archiveCount: number;
  hasConversation: boolean;
  pending: boolean;
}

export function localContextSummary(session: { archives: readonly unknown[]; hasConversation: boolean; pending: boolean }): LocalContextSummary {
  return { archiveCount: session.archives.length, hasConversation: session.hasConversation, pending: session.pending };
}

// The summary as the settings window received it; null for anything else
// (nothing received yet, or no conversation store in the main window).
export function readLocalContextSummary(value: unknown): LocalContextSummary | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const count = record.archiveCount;
  if (typeof count !== "number" || !Number.isSafeInteger(count) || count < 0) return null;
  if (typeof record.hasConversation !== "boolean" || typeof record.pending !== "boolean") return null;
  return { archiveCount: count, hasConversation: record.hasConversation, pending: record.pending };
}

export function hasLocalContext(summary: LocalContextSummary): boolean {
  return summary.archiveCount > 0 || summary.hasConversation;
}
