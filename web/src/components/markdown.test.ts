import { describe, expect, it } from "vitest";
// The sanitising itself is checked in Chromium (browser-tests/account.test.ts):
// the test DOM here does not parse HTML the way DOMPurify needs.
import { followableLink } from "./markdown";

describe("markdown", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["http://example.com/", "http://example.com/"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["data:text/html,x", null],
    ["file:///etc/passwd", null],
    [null, null],
  ])("%s may be followed: %s", (href, expected) => {
    expect(followableLink(href, "quorvel://localhost/index.html")).toBe(expected);
  });
});
