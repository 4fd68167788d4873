import { describe, expect, it } from "vitest";
import { createMemoryHistory } from "vue-router";
import { createSettingsRouter, sectionOf } from "./router";

describe("settings router", () => {
  it("sends the bare page to the settings view and keeps the section", async () => {
    const router = createSettingsRouter(createMemoryHistory());
    await router.push("/");
    expect(router.currentRoute.value.fullPath).toBe("/settings");
    await router.push("/settings?section=map");
    expect(sectionOf(router.currentRoute.value.query)).toBe("map");
  });

  it("reads one section from the query", () => {
    expect(sectionOf({})).toBeNull();
    expect(sectionOf({ section: "" })).toBeNull();
    expect(sectionOf({ section: null })).toBeNull();
    expect(sectionOf({ section: ["account", "map"] })).toBe("account");
  });
});
