// Markdown to safe HTML for the program's rich texts: marked with GitHub
// flavour and single line breaks kept, then DOMPurify's HTML profile without
// form, iframe and style. Only http(s) links may be followed.

import DOMPurify from "dompurify";
import { marked } from "marked";

const MARKDOWN_TEXT_LIMIT = 200_000;

export function renderMarkdown(source: string): string {
  const html = marked.parse(source.slice(0, MARKDOWN_TEXT_LIMIT), { gfm: true, breaks: true, async: false }) as string;
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: ["form", "iframe", "style"] });
}

// The address a link click may open, or null.
export function followableLink(href: string | null, base: string = location.href): string | null {
  if (!href) return null;
  try {
    const url = new URL(href, base);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}
