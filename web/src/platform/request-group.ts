// A cancellable group of page requests. Each `begin` starts a new generation
// and aborts the one before, so that a late answer of an older request is
// recognised and dropped instead of overwriting a newer one.
//
// Contract:
// - `begin()` answers a ticket {signal, generation, isCurrent()}: `signal`
//   aborts when a newer ticket begins or the group is cancelled; `isCurrent()`
//   is true until then. Pass the signal to fetch or a command wrapper that takes
//   one; check `isCurrent()` before applying an answer.
// - `run(work)` begins a ticket, runs `work(signal)` and answers {current:
//   true, value} for the newest request, {current: false} for a superseded or
//   cancelled one (its error included: a superseded failure is not shown).
//   The newest request's error is thrown to the caller.
// - `cancel()` aborts the current ticket; the next `begin` starts afresh.
// Single page thread; no timers of its own.

interface RequestTicket {
  readonly signal: AbortSignal;
  readonly generation: number;
  isCurrent(): boolean;
}

type RequestOutcome<T> = { current: true; value: T } | { current: false };

interface RequestGroup {
  begin(): RequestTicket;
  run<T>(work: (signal: AbortSignal) => Promise<T>): Promise<RequestOutcome<T>>;
  cancel(): void;
  readonly generation: number;
}

export function createRequestGroup(): RequestGroup {
  let generation = 0;
  let controller: AbortController | null = null;

  const cancel = () => {
    generation += 1;
    controller?.abort();
    controller = null;
  };

  const begin = (): RequestTicket => {
    cancel();
    const mine = generation;
    const own = new AbortController();
    controller = own;
    return { signal: own.signal, generation: mine, isCurrent: () => mine === generation && !own.signal.aborted };
  };

  return {
    begin,
    cancel,
    get generation() {
      return generation;
    },
    async run<T>(work: (signal: AbortSignal) => Promise<T>): Promise<RequestOutcome<T>> {
      const ticket = begin();
      try {
        const value = await work(ticket.signal);
        return ticket.isCurrent() ? { current: true, value } : { current: false };
      } catch (error) {
        if (!ticket.isCurrent()) return { current: false };
        throw error;
      }
    },
  };
}
