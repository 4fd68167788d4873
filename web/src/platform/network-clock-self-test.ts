// The desktop self-test's way into the main page's clock: the program, started
// in its clock self-test mode, dispatches "quorvel:self-test-clock" window
// events and the page answers each with its own reading taken just before and
// just after the back end's, and its snapshot. It reaches nothing the shell's
// bridge does not already offer the page.

import { networkClockSnapshot, networkNow } from "./network-clock";
import { getNetworkTime } from "./native";

interface ClockSelfTestCall {
  respond(result: unknown): void;
}

export function answerNetworkClockSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-clock", (event) => {
    const call = (event as CustomEvent<ClockSelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    void (async () => {
      const pageBefore = networkNow();
      const backEnd = await getNetworkTime().catch((error: unknown) => ({ error: String(error) }));
      const pageAfter = networkNow();
      call.respond({ pageBefore, backEnd, pageAfter, page: networkClockSnapshot() });
    })();
  });
}
