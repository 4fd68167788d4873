import { describe, expect, it, vi } from "vitest";
import { createMemoryHistory } from "vue-router";
import { createDeveloperRouter, developerStart } from "./router";

// Routing is what is tested here; the view's whole module graph would only slow it down.
vi.mock("@/pages/settings/SettingsView.vue", () => ({ default: { name: "SettingsView", render: () => null } }));

describe("developer router", () => {
  it("starts on the developer section, stays there and hands the preview pages to the main window", async () => {
    const relayed: string[] = [];
    const router = createDeveloperRouter(createMemoryHistory(), (path) => relayed.push(path));
    await router.replace(developerStart);
    expect(router.currentRoute.value.fullPath).toBe("/settings?section=developer");
    for (const target of ["/", "/observations", "/disasters/earthquake", "/disasters/ocean", "/settings?section=map", "/settings", "/weather"]) {
      await router.push(target);
      expect(router.currentRoute.value.fullPath).toBe("/settings?section=developer");
    }
    expect(relayed).toEqual(["/", "/observations", "/disasters/earthquake", "/disasters/ocean"]);
  });
});
