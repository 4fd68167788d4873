import { describe, expect, it } from "vitest";
import { setupFormProblem, setupInput } from "./intelligence-setup-form";

const form = (baseUrl: string, model = "deepseek-flash", token = "", removeToken = false) => ({ baseUrl, model, token, removeToken });

describe("the intelligence setup form", () => {
  it.each([
    ["http://localhost:8080/v1", null],
    ["http://127.0.0.1:11434/v1", null],
    ["https://api.deepseek.com", null],
    ["  https://llm.example.net/v1  ", null],
    ["http://example.com", "notHttps"],
    ["http://192.168.1.5:8080/v1", "notHttps"],
    ["not an address", "invalidAddress"],
    ["ftp://example.com", "invalidAddress"],
    ["", "blank"],
    ["   ", "blank"],
  ] as const)("%s", (baseUrl, problem) => {
    expect(setupFormProblem(form(baseUrl))).toBe(problem);
  });

  it("refuses a blank model name", () => {
    expect(setupFormProblem(form("https://api.deepseek.com", " "))).toBe("blank");
  });

  it.each([
    ["an empty token field keeps the stored token", form(" https://a.test/v1 ", " m "), '{"baseUrl":"https://a.test/v1","model":"m"}'],
    ["a typed token is sent trimmed", form("https://a.test/v1", "m", "  sk-1 "), '{"apiToken":"sk-1","baseUrl":"https://a.test/v1","model":"m"}'],
    ["a marked removal sends null", form("https://a.test/v1", "m", "", true), '{"apiToken":null,"baseUrl":"https://a.test/v1","model":"m"}'],
  ])("%s", (_name, value, text) => {
    expect(JSON.stringify(setupInput(value))).toBe(text);
  });
});
