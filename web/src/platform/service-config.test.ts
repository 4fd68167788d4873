import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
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

describe("service addresses from the front-end configuration record", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("takes each address the record names, without trailing slashes, and keeps the defaults for the rest", async () => {
    vi.stubGlobal("__QUORVEL_CONFIG__", {
      "page-maker-service": "http://127.0.0.1:8787/",
      "wolfx-api": " http://127.0.0.1:9001 ",
      "page-quote-service": "",
      "jma-www": null,
      "catalogue-geonet": "http://127.0.0.1:9002/",
    });
    vi.resetModules();
    const config = await import("./service-config");
    expect(config.makerApiBaseUrl()).toBe("http://127.0.0.1:8787");
    expect(config.serviceAddresses.wolfxApi).toBe("http://127.0.0.1:9001");
    expect(config.serviceAddresses.quote).toBe("https://v1.hitokoto.cn");
    expect(config.serviceAddresses.jma).toBe("https://www.jma.go.jp");
    expect(config.serviceAddresses.catalogue.geonet).toBe("http://127.0.0.1:9002");
    expect(config.serviceAddresses.catalogue.ingv).toBe("https://webservices.ingv.it");
  });

  it("reads the build's defaults without a record", async () => {
    vi.resetModules();
    const config = await import("./service-config");
    expect(config.makerApiBaseUrl()).toBe(DEFAULT_MAKER_API_BASE_URL);
    expect(config.serviceAddresses.account).toBe("https://account.quorvel.com");
  });

  // Both sides name the members; a member only one side knows would silently
  // keep its default on the desktop.
  it("names only members the back end hands over, with the endpoint table's defaults", () => {
    const root = resolve(__dirname, "../../..");
    const table = JSON.parse(readFileSync(resolve(root, "src/support/endpoints.json"), "utf8")) as Record<string, { value: unknown }>;
    const handedOver = readFileSync(resolve(root, "src/startup/front_end_config.cpp"), "utf8");
    const page = readFileSync(resolve(__dirname, "service-config.ts"), "utf8");
    const members = [...page.matchAll(/pageService\("([a-z0-9-]+)", "([^"]+)"\)/g)];
    expect(members.length).toBeGreaterThan(10);
    for (const [, member, fallback] of members) {
      expect(table[member!]?.value, member).toBe(fallback);
      expect(handedOver, member).toContain(`"${member}",`);
    }
    expect(table["page-maker-service"]?.value).toBe(DEFAULT_MAKER_API_BASE_URL);
    expect(handedOver).toContain('"page-maker-service",');
  });
});

describe("the catalogue agencies' origins", () => {
  // The service addresses are the one reader of "catalogue-<id>": each agency
  // of the back end's manifest has one, defaulting to the manifest's origin.
  it("name every manifest agency with its manifest origin", async () => {
    vi.resetModules();
    const config = await import("./service-config");
    const root = resolve(__dirname, "../../..");
    const manifest = JSON.parse(readFileSync(resolve(root, "src/services/catalogue_sources.json"), "utf8")) as Record<string, { url: string }>;
    const expected = Object.fromEntries(Object.entries(manifest).map(([id, entry]) => [id, new URL(entry.url).origin]).sort());
    const named = Object.fromEntries(Object.entries(config.serviceAddresses.catalogue).sort());
    expect(named).toEqual(expected);
  });
});
