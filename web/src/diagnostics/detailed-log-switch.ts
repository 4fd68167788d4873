// The detailed diagnostic log switch: capture goes on before the setting is
// stored (so the switch shows the log file at once), and goes off again when
// the setting cannot be stored, so capture never runs behind a setting that
// says off. Answers the log file's path (empty when off or none).

import { setDebugCapture } from "./debug-capture";

export async function switchDetailedLog(
  on: boolean,
  store: (on: boolean) => Promise<void>,
  capture: (on: boolean) => Promise<string> = setDebugCapture,
): Promise<string> {
  if (!on) {
    await capture(false);
    await store(false);
    return "";
  }
  const path = await capture(true);
  try {
    await store(true);
  } catch (reason) {
    await capture(false).catch(() => "");
    throw reason;
  }
  return path;
}
