// The desktop self-test's way into the page's own command path: the program,
// started in its self-test mode, dispatches "quorvel:self-test-call" window
// events and the main page answers each through `callCommand`, exactly as its
// own code calls the back end. It reaches nothing the shell's bridge does not
// already offer the page.

import { callCommand } from "./bridge";
import type { CommandName } from "./commands";

interface SelfTestCall {
  command: CommandName;
  args?: Record<string, unknown>;
  respond(result: { ok: true; value: unknown } | { ok: false; error: unknown }): void;
}

export function answerSelfTestCalls(): void {
  window.addEventListener("quorvel:self-test-call", (event) => {
    const call = (event as CustomEvent<SelfTestCall>).detail;
    if (!call || typeof call.respond !== "function") return;
    const invoke = callCommand as (command: CommandName, args?: Record<string, unknown>) => Promise<unknown>;
    invoke(call.command, call.args).then(
      (value) => call.respond({ ok: true, value }),
      (error: unknown) => call.respond({ ok: false, error }),
    );
  });
}
