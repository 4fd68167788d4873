// Points of the main page's start that other parts wait for: the router waits
// until the signed-in account was restored, the close request until the
// interface preferences were loaded. Each resolves once, when its start step
// settled (a failed step resolves it too).

function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

let account = gate();
let preferences = gate();

export const accountRestored = (): Promise<void> => account.opened;
export const markAccountRestored = (): void => account.open();
export const preferencesLoaded = (): Promise<void> => preferences.opened;
export const markPreferencesLoaded = (): void => preferences.open();
