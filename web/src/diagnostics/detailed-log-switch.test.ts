import { describe, expect, it } from "vitest";
import { switchDetailedLog } from "./detailed-log-switch";

function recorder(storeFails = false, captureFails = false) {
  const steps: string[] = [];
  return {
    steps,
    capture: async (on: boolean) => {
      steps.push(`capture ${on}`);
      if (on && captureFails) throw "unable to locate log directory: x";
      return on ? "/logs/quorvel-weather.log" : "";
    },
    store: async (on: boolean) => {
      steps.push(`store ${on}`);
      if (storeFails) throw new Error("disk full");
    },
  };
}

describe("the detailed log switch", () => {
  it.each([
    ["on", true, false, false, ["capture true", "store true"], "/logs/quorvel-weather.log"],
    ["off", false, false, false, ["capture false", "store false"], ""],
    ["on, storing fails", true, true, false, ["capture true", "store true", "capture false"], "disk full"],
    ["on, the log cannot open", true, false, true, ["capture true"], "unable to locate log directory: x"],
  ] as const)("%s", async (_name, on, storeFails, captureFails, steps, outcome) => {
    const fake = recorder(storeFails, captureFails);
    const result = await switchDetailedLog(on, fake.store, fake.capture).then(
      (path) => path,
      (reason: unknown) => (reason instanceof Error ? reason.message : String(reason)),
    );
    expect([fake.steps, result]).toEqual([steps, outcome]);
  });
});
