// The main window's start, in order. Every step is awaited as settled: a
// failing one counts as done and the start goes on. Five steps are counted for
// the loading screen: restoring the account, then four loads that run together.

export const START_STEP_TOTAL = 5;

export type StartStep = () => Promise<unknown> | unknown;

export interface StartSteps {
  // Whether this installation was used before (a failing check counts as used).
  usedBefore: () => Promise<boolean>;
  restoreAccount: StartStep;
  loadPreferences: StartStep;
  loadDashboard: StartStep;
  startWeatherAlerts: StartStep;
  loadStationMetadata: StartStep;
  checkForUpdate: StartStep;
  applyDebugMode: StartStep;
  signedIn: () => boolean;
  // Runs last, whatever failed.
  finish: (firstRun: boolean) => void;
}

interface StartProgress {
  onStepSettled(completed: number): void;
  onAccountRestored?(): void;
  onPreferencesLoaded?(): void;
}

async function settle(step: StartStep): Promise<void> {
  try {
    await step();
  } catch (reason) {
    console.warn("Start step failed:", reason instanceof Error ? reason.message : reason);
  }
}

export async function runStartSequence(steps: StartSteps, progress: StartProgress): Promise<{ firstRun: boolean }> {
  let completed = 0;
  const counted = async (step: StartStep, after?: () => void) => {
    await settle(step);
    completed += 1;
    progress.onStepSettled(completed);
    after?.();
  };

  let usedBefore = true;
  try {
    usedBefore = await steps.usedBefore();
  } catch {
    usedBefore = true;
  }
  await counted(steps.restoreAccount, progress.onAccountRestored);
  await Promise.all([
    counted(steps.loadPreferences, progress.onPreferencesLoaded),
    counted(steps.loadDashboard),
    counted(steps.startWeatherAlerts),
    counted(steps.loadStationMetadata),
  ]);
  await settle(steps.checkForUpdate);
  await settle(steps.applyDebugMode);
  let firstRun = false;
  try {
    firstRun = !usedBefore && !steps.signedIn();
  } finally {
    steps.finish(firstRun);
  }
  return { firstRun };
}
