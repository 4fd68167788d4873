// The daily quote of the account heading.
//
// Contract: the stored quote (local storage) is shown; `fetchQuote` asks the
// quote service with at most one request at a time, no caching and a 2.5 s
// time-out; a non-empty "hitokoto" becomes the new quote and is stored. Before
// any quote is known, a built-in couplet shows. Texts are cut to bounds.

import { readTextWithin } from "@/platform/bounded-text";
import { serviceAddresses } from "@/platform/service-config";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import { pageFetch, withTimeout } from "@/platform/bounded-fetch";

const QUOTE_TIMEOUT_MS = 2_500;
const QUOTE_BODY_LIMIT = 16 * 1024;
const FIELD_LIMIT = 200;

export interface Quote {
  text: string;
  from: string;
  author: string;
  uuid: string;
}

export const BUILT_IN_QUOTE: Readonly<Quote> = Object.freeze({
  text: "海内存知己，天涯若比邻。",
  from: "送杜少府之任蜀州",
  author: "王勃",
  uuid: "",
});

const field = (value: unknown) => (typeof value === "string" ? value.trim().slice(0, FIELD_LIMIT) : "");

export function storedQuote(): Quote | null {
  try {
    const text = localStorage.getItem(LOCAL_STORAGE.hitokoto);
    if (!text || text.length > QUOTE_BODY_LIMIT) return null;
    const sentence = (JSON.parse(text) as { sentence?: Record<string, unknown> }).sentence;
    if (!sentence || field(sentence.text) === "") return null;
    return { text: field(sentence.text), from: field(sentence.from), author: field(sentence.author), uuid: field(sentence.uuid) };
  } catch {
    return null;
  }
}

let running: Promise<Quote | null> | null = null;

async function requestQuote(): Promise<Quote | null> {
  try {
    const url = `${serviceAddresses.quote}/?c=d&c=i&encode=json&max_length=36&_=${Date.now()}`;
    const text = await withTimeout(QUOTE_TIMEOUT_MS, undefined, async (signal) => {
      const response = await pageFetch(url, { cache: "no-store", signal });
      return response.ok ? readTextWithin(response, QUOTE_BODY_LIMIT) : null;
    });
    if (text === null) return null;
    const body = JSON.parse(text) as Record<string, unknown>;
    const sentence: Quote = { text: field(body.hitokoto), from: field(body.from), author: field(body.from_who), uuid: field(body.uuid) };
    if (sentence.text === "") return null;
    localStorage.setItem(LOCAL_STORAGE.hitokoto, JSON.stringify({ savedAt: new Date().toISOString(), sentence }));
    return sentence;
  } catch {
    return null;
  }
}

// A new quote, or null when none came; a call while one runs shares it.
export function fetchQuote(): Promise<Quote | null> {
  running ??= requestQuote().finally(() => (running = null));
  return running;
}
