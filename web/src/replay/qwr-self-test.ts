// The desktop self-test's way into the main page's replay library: the
// program, started in its replay self-test mode, dispatches
// "quorvel:self-test-replay" window events; the page lists the stored
// packages, imports the fixture bytes it is handed (as a user's file would
// be), and plays a stored package's timeline through the back end's miniSEED
// decoder, answering what each step gave.

import { importQwrFile } from "./qwr-import";
import { listReplayPackages, requireReplayPackage } from "./qwr-library";
import { loadQwrReplay } from "./qwr-replay";

interface ReplaySelfTestCall {
  action: "list" | "import" | "decode";
  name?: string;
  base64?: string;
  scenario?: string;
  respond(result: unknown): void;
}

// The fixture stays small; a larger one is refused before decoding.
const MAX_FIXTURE_BASE64 = 8 * 1024 * 1024;

function fixtureFile(name: string, base64: string): File {
  if (base64.length > MAX_FIXTURE_BASE64) throw new Error("fixture too large");
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new File([bytes], name);
}

async function answer(call: ReplaySelfTestCall): Promise<unknown> {
  switch (call.action) {
    case "list":
      return (await listReplayPackages()).map((item) => ({ scenario: item.manifest.scenario, label: item.manifest.label, size: item.size }));
    case "import": {
      const manifest = await importQwrFile(fixtureFile(String(call.name ?? ""), String(call.base64 ?? "")));
      return { scenario: manifest.scenario, label: manifest.label };
    }
    case "decode": {
      const replay = await loadQwrReplay(await requireReplayPackage(String(call.scenario ?? "")));
      const stations = replay.frames.flatMap((frame) => (frame.kind === "stations" ? frame.features.map((feature) => ({ at: frame.at, feature })) : []));
      return {
        frames: replay.frames.length,
        ids: [...new Set(stations.map((item) => item.feature.id))],
        withPga: stations.filter((item) => typeof item.feature.properties.pgaGal === "number").length,
        first: stations[0] ? { at: stations[0].at, title: stations[0].feature.properties.title, kind: stations[0].feature.properties.kind } : null,
        inRange: stations.every((item) => item.at >= replay.start && item.at <= replay.end),
      };
    }
    default:
      return { error: "unknown action" };
  }
}

export function answerReplaySelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-replay", (event) => {
    const call = (event as CustomEvent<ReplaySelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    answer(call).then(
      (result) => call.respond(result),
      (reason: unknown) => call.respond({ error: reason instanceof Error ? reason.message : String(reason) }),
    );
  });
}
