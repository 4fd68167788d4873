// The area-boundaries worker: parses area files off the page's thread and
// hands back one packed coordinate array per file (transferred, not copied).
import { packAreaFile, type PackedAreaFile } from "./packed-areas";

interface Request {
  id: number;
  texts: string[];
}

self.onmessage = (message: MessageEvent<Request>) => {
  const { id, texts } = message.data;
  try {
    const files: PackedAreaFile[] = texts.map((text) => packAreaFile(JSON.parse(text)));
    (self as unknown as Worker).postMessage({ id, files }, files.map((file) => file.coordinates.buffer));
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
