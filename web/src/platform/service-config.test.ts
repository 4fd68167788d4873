import { describe, expect, it } from "vitest";
import { diagnosticsPlatform } from "./build-info";
import { DEFAULT_MAKER_API_BASE_URL, makerApiBaseUrl } from "./service-config";

describe("the maker's API base", () => {
  it.each([
    ["the configured address without trailing slashes", "https://api.example.test/v2///", "https://api.example.test/v2"],
    ["the default when none is configured", "", DEFAULT_MAKER_API_BASE_URL],
    ["the default when only blanks are configured", "  ", DEFAULT_MAKER_API_BASE_URL],
    ["the default for a retired address", "http://api.quorvel.com/", DEFAULT_MAKER_API_BASE_URL],
    ["the default for the other retired address", "https://api-legacy.quorvel.com", DEFAULT_MAKER_API_BASE_URL],
    ["a local address as configured", "http://127.0.0.1:8787", "http://127.0.0.1:8787"],
  ])("%s", (_, configured, expected) => {
    expect(makerApiBaseUrl(configured)).toBe(expected);
  });
});

describe("the platform word of diagnostics", () => {
  it.each([
    ["windows", "windows"],
    ["linux", "linux"],
    ["macos", "macos"],
    ["Web Preview", "Web Preview"],
    ["freebsd", "other"],
    ["", "other"],
  ])("%s gives %s", (platform, expected) => {
    expect(diagnosticsPlatform(platform)).toBe(expected);
  });
});
