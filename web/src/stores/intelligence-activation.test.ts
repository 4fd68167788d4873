import { describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { useIntelligenceActivationStore } from "./intelligence-activation";

describe("intelligence activation", () => {
  it("glows while one activation is open; closing one twice counts once", () => {
    setActivePinia(createPinia());
    const store = useIntelligenceActivationStore();
    const first = store.activate();
    const second = store.activate();
    first();
    first();
    expect(store.active).toBe(true);
    second();
    expect(store.active).toBe(false);
  });
});
