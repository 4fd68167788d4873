// Counted leases on something that runs while anyone needs it (a poller shared
// by several pages of one window).
//
// Contract:
// - `take()` adds a lease and answers its release. Releasing a lease twice
//   counts once, so an owner may release on every path out without counting.
// - `onHeld(true)` is called when the first lease is taken, `onHeld(false)`
//   when the last one is released; never twice in a row with the same value.
// - Single page thread.

interface Leases {
  take(): () => void;
  readonly held: boolean;
}

export function createLeases(onHeld: (held: boolean) => void): Leases {
  let count = 0;
  return {
    take() {
      let released = false;
      count += 1;
      if (count === 1) onHeld(true);
      return () => {
        if (released) return;
        released = true;
        count -= 1;
        if (count === 0) onHeld(false);
      };
    },
    get held() {
      return count > 0;
    },
  };
}
