import { afterEach, describe, expect, it, vi } from "vitest";
import { createMemoryHistory } from "vue-router";
import { installMainWindowRelay, setWindowRole } from "@/platform/window-role";
import { createSettingsRouter, createSettingsWindowRouter } from "./router";
import { sectionOf } from "./section-query";

// Routing is what is tested here; the view's whole module graph would only slow it down.
vi.mock("./SettingsView.vue", () => ({ default: { name: "SettingsView", render: () => null } }));

afterEach(() => {
  installMainWindowRelay("settings", null);
  setWindowRole("main");
});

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

  it("in the settings window, the developer section asks for its window and other pages go to the main window", async () => {
    setWindowRole("settings");
    const relayed: Array<[string, unknown]> = [];
    installMainWindowRelay("settings", async (method, value) => {
      relayed.push([method, value]);
      return null;
    });
    const router = createSettingsWindowRouter(createMemoryHistory());
    await router.push("/settings?section=developer");
    expect(router.currentRoute.value.fullPath).toBe("/settings?section=account");
    await router.push("/weather?day=2");
    expect(router.currentRoute.value.fullPath).toBe("/settings?section=account");
    expect(relayed).toEqual([
      ["developer", null],
      ["navigate", "/weather?day=2"],
    ]);
  });
});
