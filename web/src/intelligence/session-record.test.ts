import { describe, expect, it } from "vitest";
import {
  archiveOf,
  exchangeIds,
  MAX_ARCHIVES,
  MAX_MESSAGE_CHARACTERS,
  MAX_MESSAGES,
  plainExcerpt,
  readStoredSession,
  writeStoredSession,
  type SessionMessage,
} from "./session-record";

const user = (id: number, content = `问题${id}`): SessionMessage => ({ id, role: "user", content });
const answer = (id: number, content = `回答${id}`): SessionMessage => ({ id, role: "assistant", content, model: "m", provider: "local" });

describe("the stored intelligence session", () => {
  it.each([
    ["nothing stored", null, "0|null|0|0|null"],
    ["not JSON", "{", "0|null|0|0|null"],
    ["an unknown version", JSON.stringify({ version: 3, messages: [user(1)] }), "0|null|0|0|null"],
    [
      "version 1: no archives, started when last updated",
      JSON.stringify({ version: 1, updatedAt: 500, messages: [user(1), answer(2)], archives: [{ id: "a", startedAt: 1, archivedAt: 2 }] }),
      "500|500|2|0|null",
    ],
    [
      "invalid messages dropped",
      JSON.stringify({ version: 2, updatedAt: 9, conversationStartedAt: 7, messages: [user(1), { id: "x", role: "user", content: "?" }, { id: 3, role: "system", content: "s" }, answer(4)] }),
      "9|7|2|0|null",
    ],
    [
      "invalid archives dropped, the pending prompt kept",
      JSON.stringify({ version: 2, updatedAt: 9, conversationStartedAt: null, messages: [], archives: [{ id: "a", startedAt: 1, archivedAt: 2 }, { id: 5 }], pendingPrompt: "带伞吗" }),
      "9|null|0|1|带伞吗",
    ],
  ])("%s", (_name, text, expected) => {
    const session = readStoredSession(text);
    expect([session.updatedAt, session.conversationStartedAt, session.messages.length, session.archives.length, session.pendingPrompt].map(String).join("|")).toBe(expected);
  });

  it("keeps the last 80 messages, each at most 24,000 characters, and at most 20 archives", () => {
    const messages = Array.from({ length: 90 }, (_, i) => (i % 2 === 0 ? user(i + 1, "问".repeat(30_000)) : answer(i + 1)));
    const archives = Array.from({ length: 25 }, (_, i) => archiveOf([user(1), answer(2)], i, i + 1));
    const text = writeStoredSession({ version: 2, updatedAt: 1, conversationStartedAt: 1, draft: "草".repeat(3_000), messages, archives, pendingPrompt: null });
    const back = readStoredSession(text);
    expect(back.messages.length).toBe(MAX_MESSAGES);
    expect(back.messages[0]!.id).toBe(11);
    expect(back.messages[0]!.content.length).toBe(MAX_MESSAGE_CHARACTERS);
    expect(back.archives.length).toBe(MAX_ARCHIVES);
    expect(back.draft.length).toBe(2_000);
  });

  it("titles an archive by its first question and sums it up by its last answer, without Markdown marks", () => {
    const archive = archiveOf([user(3, "**今天** 出门\n要带伞吗？"), answer(4, "# 要\n> 带`伞` [雨]"), user(5, "后面"), answer(6, "## 最后的回答 " + "长".repeat(200))], 100, 200);
    expect(archive.id).toBe("archive-200-6");
    expect(archive.title).toBe("今天 出门 要带伞吗？");
    expect(archive.summary.length).toBe(140);
    expect(archive.summary.startsWith("最后的回答 长")).toBe(true);
    expect(archive.summary.endsWith("…")).toBe(true);
  });

  it.each([
    ["1234567890", 10, "1234567890"],
    ["12345678901", 10, "123456789…"],
    ["a  *b*\n\n_c_", 10, "a b c"],
  ])("excerpt of %j at %i", (text, limit, expected) => {
    expect(plainExcerpt(text, limit)).toBe(expected);
  });

  it.each([
    ["a question and its answer", 1, "1,2"],
    ["an answer and its question", 2, "1,2"],
    ["a question without an answer", 3, "3"],
    ["an answer after its question", 5, "4,5"],
    ["an answer without a question", 6, "6"],
    ["an unknown id", 9, ""],
  ])("deleting the exchange of %s", (_name, id, expected) => {
    const list = [user(1), answer(2), user(3), user(4), answer(5), answer(6)];
    expect(exchangeIds(list, id).join(",")).toBe(expected);
  });
});
