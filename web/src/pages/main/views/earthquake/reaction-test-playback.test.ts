import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import niedStationData from "../../../../../data/nied-stations.json";
import type { BandResult } from "@/map/reactions/reaction-bands";
import { reactionTestRun, startReactionTest, stopReactionTest } from "@/map/reactions/reaction-test-run";
import { loadNiedStationList } from "@/map/station-lists";
import { resetNetworkClock } from "@/platform/network-clock";
import ReactionTestPlayback from "./ReactionTestPlayback.vue";

const START = Date.parse("2026-12-15T03:00:00.000Z");
const mounted: VueWrapper[] = [];

function mountPlayback(ownStations = true) {
  const cues: string[] = [];
  let loads = 0;
  const stations = async () => {
    loads += 1;
    return loadNiedStationList(niedStationData).features;
  };
  const wrapper = mount(ReactionTestPlayback, {
    props: {
      ...(ownStations ? { stations } : {}),
      sounds: { update: (result: BandResult) => void (result.cue && cues.push(result.cue)), clear: () => undefined },
    },
    attachTo: document.body,
  });
  mounted.push(wrapper);
  return { wrapper, cues, loads: () => loads };
}

// Moves the page clock on by whole seconds, letting each tick's work finish.
async function advanceSeconds(seconds: number) {
  for (let i = 0; i < seconds; i += 1) {
    await vi.advanceTimersByTimeAsync(1_000);
    await flushPromises();
  }
}

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ now: START, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  resetNetworkClock();
  stopReactionTest();
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  stopReactionTest();
  vi.useRealTimers();
  resetNetworkClock();
});

describe("the earthquake page's reaction test", () => {
  it("shows nothing and loads no stations while no test runs", async () => {
    const { wrapper, loads } = mountPlayback();
    await advanceSeconds(2);
    expect(wrapper.find('[data-testid="reaction-test-playback"]').exists()).toBe(false);
    expect(loads()).toBe(0);
  });

  it.each([
    ["weak", "震动反应模拟 · 微弱反应", "微弱震动反应", "shindo0"],
    ["detected", "震动反应模拟 · 中等反应", "检测到震动", "shindo1"],
    ["strong", "震动反应模拟 · 强烈反应", "检测到强烈震动", "shindo2"],
  ] as const)("plays a %s run through the detection to its end", async (level, heading, cardTitle, cue) => {
    const { wrapper, cues } = mountPlayback();
    startReactionTest(level);
    await flushPromises();
    const panel = () => wrapper.find('[data-testid="reaction-test-playback"]');
    expect(panel().find("strong").text()).toBe(heading);
    expect(panel().get('[data-testid="reaction-test-left"]').text()).toBe("剩余 30 秒");
    // The clock ticks just past each second: 12 s on it reads 11.005 s into the run.
    await advanceSeconds(12);
    expect(panel().get('[data-testid="reaction-test-left"]').text()).toBe("剩余 19 秒");
    expect(panel().get(".station-reaction-card").attributes("data-level")).toBe(level);
    expect(panel().get(".station-reaction-card__title").text()).toBe(cardTitle);
    expect(cues).toEqual([cue]);
    await advanceSeconds(19);
    expect(panel().exists()).toBe(false);
    expect(reactionTestRun.value).toBeNull();
  });

  it("picks its stations from the built-in station list", async () => {
    const { wrapper, cues } = mountPlayback(false);
    startReactionTest("detected");
    await advanceSeconds(12);
    expect(wrapper.get(".station-reaction-card").attributes("data-level")).toBe("detected");
    expect(cues).toEqual(["shindo1"]);
  });

  it("a new run replaces the one playing", async () => {
    const { wrapper, cues } = mountPlayback();
    startReactionTest("strong");
    await advanceSeconds(12);
    startReactionTest("weak");
    await flushPromises();
    const panel = wrapper.get('[data-testid="reaction-test-playback"]');
    expect(panel.attributes("data-level")).toBe("weak");
    expect(panel.find(".station-reaction-card").exists()).toBe(false);
    await advanceSeconds(12);
    expect(wrapper.get(".station-reaction-card").attributes("data-level")).toBe("weak");
    expect(cues).toEqual(["shindo2", "shindo0"]);
  });
});
