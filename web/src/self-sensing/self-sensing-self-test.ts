// The desktop self-test's way into live self-sensing: the program, started in
// its self-sensing self-test mode, dispatches a "quorvel:self-test-self-sensing"
// window event once the main page shows its shell; the page answers as soon
// as the engine's live station table holds the user's own station as fresh.
import { watch } from "vue";
import { hypState } from "./state";

interface SelfSensingSelfTestCall {
  respond(result: unknown): void;
}

function ownStationEntry() {
  return hypState.liveStations.value.find((entry) => entry.station.physicalId.startsWith("own:") && entry.status === "fresh") ?? null;
}

export function answerSelfSensingSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-self-sensing", (event) => {
    const call = (event as CustomEvent<SelfSensingSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    const askedAt = performance.now();
    const answer = () => {
      const entry = ownStationEntry();
      if (!entry) return false;
      call.respond({
        physicalId: entry.station.physicalId,
        id: entry.station.id,
        source: entry.station.source,
        status: entry.status,
        intensity: entry.intensity,
        running: hypState.diagnostics.running,
        globalStatus: hypState.diagnostics.globalStatus,
        waitedMs: Math.round(performance.now() - askedAt),
      });
      return true;
    };
    if (answer()) return;
    const stop = watch(hypState.liveStations, () => {
      if (answer()) stop();
    });
  });
}
