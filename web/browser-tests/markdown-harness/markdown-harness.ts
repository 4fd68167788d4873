// A page for the browser tests only: the Markdown renderer and the message
// component, mounted with a text the test gives.

import { createApp, h } from "vue";
import MarkdownMessage from "@/components/MarkdownMessage.vue";
import { followableLink, renderMarkdown } from "@/components/markdown";

const opened: string[] = [];
// The shell's "open in the default browser", recorded.
Object.assign(window, {
  renderMarkdown,
  followableLink,
  opened,
  mountMessage: (source: string) => createApp({ render: () => h(MarkdownMessage, { source }) }).mount("#message"),
});
window.open = ((url?: string | URL) => {
  opened.push(String(url));
  return null;
}) as typeof window.open;
