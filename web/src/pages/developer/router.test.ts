import { describe, expect, it } from "vitest";
import { createMemoryHistory } from "vue-router";
import { createDeveloperRouter, developerStart } from "./router";

describe("developer router", () => {
  // The first navigation loads the settings view with its panels: slow on a loaded machine.
  it("starts on the developer section and stays there", { timeout: 30_000 }, async () => {
    const router = createDeveloperRouter(createMemoryHistory());
    await router.replace(developerStart);
    expect(router.currentRoute.value.fullPath).toBe("/settings?section=developer");
    for (const target of ["/", "/observations", "/disasters/earthquake", "/settings?section=map", "/settings"]) {
      await router.push(target);
      expect(router.currentRoute.value.fullPath).toBe("/settings?section=developer");
    }
  });
});
