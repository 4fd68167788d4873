// Reading a response body with a size bound, so that no outside answer can grow
// the page's memory without limit.

// A stream's bytes, or null once they grow past `limit` bytes (the rest is not read).
export async function readStreamWithin(stream: ReadableStream<Uint8Array>, limit: number): Promise<Uint8Array<ArrayBuffer> | null> {
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => undefined);
      return null;
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

// A response body as text, or null once it grows past `limit` bytes (the rest is not read).
export async function readTextWithin(response: Response, limit: number): Promise<string | null> {
  if (!response.body) return "";
  const bytes = await readStreamWithin(response.body, limit);
  return bytes === null ? null : new TextDecoder().decode(bytes);
}
