import { describe, expect, it, vi } from "vitest";
import { afterFirstWarningFrame, holdLayers, type FrameMap, type HoldMap } from "./first-warning-frame";

function fakeMap() {
  const listeners = new Set<() => void>();
  const loaded = new Set<string>();
  const map: FrameMap = {
    getSource: (id) => (id.startsWith("wave") ? {} : undefined),
    isSourceLoaded: (id) => loaded.has(id),
    on: (_type, listener) => listeners.add(listener),
    off: (_type, listener) => listeners.delete(listener),
  };
  const render = () => [...listeners].forEach((listener) => listener());
  return { map, loaded, render, listeners };
}

describe("afterFirstWarningFrame", () => {
  it("waits for a frame drawn with the warning's sources loaded, then stops listening", async () => {
    vi.useFakeTimers();
    const { map, loaded, render, listeners } = fakeMap();
    let done = false;
    void afterFirstWarningFrame(map, true, ["wave-a", "wave-b"]).then(() => (done = true));
    loaded.add("wave-a");
    render();
    await Promise.resolve();
    expect(done).toBe(false);
    loaded.add("wave-b");
    render();
    await vi.waitFor(() => expect(done).toBe(true));
    expect(listeners.size).toBe(0);
    vi.useRealTimers();
  });

  it("does not wait without a warning, and waits no longer than its limit", async () => {
    vi.useFakeTimers();
    const { map } = fakeMap();
    await afterFirstWarningFrame(map, false, ["wave-a"]);
    let done = false;
    void afterFirstWarningFrame(map, true, ["missing"], 3_000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    vi.useRealTimers();
  });
});

describe("holdLayers", () => {
  it("hides the shown layers it names until released once, and leaves hidden and missing ones alone", () => {
    const visibility = new Map<string, string | undefined>([["grid", undefined], ["equator", "visible"], ["off", "none"]]);
    const writes: string[] = [];
    const map: HoldMap = {
      getLayer: (id) => (visibility.has(id) ? {} : undefined),
      getLayoutProperty: (id) => visibility.get(id),
      setLayoutProperty: (id, _name, value) => {
        writes.push(`${id}=${value}`);
        visibility.set(id, value);
      },
    };
    const release = holdLayers(map, ["grid", "equator", "off", "missing"]);
    expect(writes).toEqual(["grid=none", "equator=none"]);
    release();
    release();
    expect(writes).toEqual(["grid=none", "equator=none", "grid=visible", "equator=visible"]);
    expect(visibility.get("off")).toBe("none");
  });
});
