// State the relays mirror that belongs to other parts of the main window (the
// geological speech settings, the intelligence session, the data mode). Each
// owner registers a reader; an unregistered part reads as null.

type RelaySourceName = "geologicalTts" | "intelligence" | "dataMode";

const readers = new Map<RelaySourceName, () => unknown>();

export function registerRelaySource(name: RelaySourceName, read: () => unknown): () => void {
  readers.set(name, read);
  return () => {
    if (readers.get(name) === read) readers.delete(name);
  };
}

export function readRelaySource(name: RelaySourceName): unknown {
  const read = readers.get(name);
  return read ? (read() ?? null) : null;
}

// Account and announcement state crosses to other windows without its secrets:
// the session token (and anything else of its kind) stays in the main window.
const SECRET_KEY = /token|password|secret|captcha|credential|authorization/i;

export function withoutSecrets(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutSecrets);
  if (typeof value !== "object" || value === null) return value;
  const kept: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    if (!SECRET_KEY.test(key)) kept[key] = withoutSecrets(item);
  }
  return kept;
}
