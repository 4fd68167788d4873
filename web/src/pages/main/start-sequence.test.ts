import { describe, expect, it, vi } from "vitest";
import { runStartSequence, type StartSteps } from "./start-sequence";

function steps(overrides: Partial<StartSteps> = {}, log: string[] = []): StartSteps {
  const step = (name: string) => async () => {
    log.push(name);
  };
  return {
    usedBefore: async () => {
      log.push("usedBefore");
      return true;
    },
    restoreAccount: step("account"),
    loadPreferences: step("preferences"),
    loadDashboard: step("dashboard"),
    startWeatherAlerts: step("weather"),
    loadStationMetadata: step("stations"),
    checkForUpdate: step("update"),
    applyDebugMode: step("debug"),
    signedIn: () => false,
    finish: (firstRun) => log.push(`finish:${firstRun}`),
    ...overrides,
  };
}

describe("runStartSequence", () => {
  it("runs the steps in order and counts each of the five once", async () => {
    const log: string[] = [];
    const counts: number[] = [];
    await runStartSequence(steps({}, log), { onStepSettled: (n) => counts.push(n) });
    expect(log).toEqual(["usedBefore", "account", "preferences", "dashboard", "weather", "stations", "update", "debug", "finish:false"]);
    expect(counts).toEqual([1, 2, 3, 4, 5]);
  });

  it("counts failing steps as done and still finishes", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const counts: number[] = [];
    const failing = () => Promise.reject(new Error("down"));
    const result = await runStartSequence(
      steps({ restoreAccount: failing, loadDashboard: failing, checkForUpdate: failing, usedBefore: failing }),
      { onStepSettled: (n) => counts.push(n) },
    );
    expect(counts).toEqual([1, 2, 3, 4, 5]);
    // A failing check counts as used before.
    expect(result.firstRun).toBe(false);
  });

  it("is a first run when the installation is new and nobody is signed in", async () => {
    const fresh = { usedBefore: async () => false };
    expect((await runStartSequence(steps(fresh), { onStepSettled: () => {} })).firstRun).toBe(true);
    expect((await runStartSequence(steps({ ...fresh, signedIn: () => true }), { onStepSettled: () => {} })).firstRun).toBe(false);
  });
});
