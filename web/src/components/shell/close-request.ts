// What closing the main window does: keep monitoring in the tray, quit, or
// ask. The title bar's close button and the back end's
// "main-window-close-requested" both end here.

import { hideMainWindow, quitApplication } from "@/platform/native";

type CloseBehavior = "ask" | "tray" | "exit";
export type CloseChoice = "tray" | "exit";

// A stored value other than "tray" or "exit" reads as "ask".
function closeBehaviorOf(value: unknown): CloseBehavior {
  return value === "tray" || value === "exit" ? value : "ask";
}

interface CloseRequestDeps {
  preferencesLoaded(): Promise<void>;
  behavior(): unknown;
  openDialog(): void;
}

export async function handleCloseRequest(deps: CloseRequestDeps): Promise<void> {
  await deps.preferencesLoaded();
  const behavior = closeBehaviorOf(deps.behavior());
  if (behavior === "ask") {
    deps.openDialog();
    return;
  }
  await carryOut(behavior);
}

function carryOut(choice: CloseChoice): Promise<void> {
  return choice === "tray" ? hideMainWindow() : quitApplication();
}

interface CloseChoiceDeps {
  remember: boolean;
  saveBehavior(choice: CloseChoice): Promise<void>;
  closeDialog(): void;
}

// The dialog's choice: stores it first when the box is ticked, closes the
// dialog, then hides or quits. A failure leaves the dialog closed.
export async function chooseClose(choice: CloseChoice, deps: CloseChoiceDeps): Promise<void> {
  try {
    if (deps.remember) await deps.saveBehavior(choice);
    deps.closeDialog();
    await carryOut(choice);
  } catch (reason) {
    deps.closeDialog();
    console.error("Close action failed", reason);
  }
}
