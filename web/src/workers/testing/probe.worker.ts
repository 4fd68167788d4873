// A module worker for the browser tests only (never part of the program's
// build): the protocol served from a real worker thread, as the station and
// hypocentre workers serve theirs.
import { serveWorker, type MessageEndpoint } from "../worker-protocol";

export type ProbeApi = {
  sum: (payload: { values: number[] }) => number;
  fail: (payload: { text: string }) => never;
  count: (payload: { upTo: number }) => Promise<number>;
};
export type ProbeEvents = { progress: { done: number } };

const server = serveWorker<ProbeApi, ProbeEvents>(self as unknown as MessageEndpoint, {
  sum: ({ values }) => values.reduce((a, b) => a + b, 0),
  fail: ({ text }) => {
    throw new Error(text);
  },
  count: async ({ upTo }) => {
    for (let done = 1; done <= upTo; done += 1) server.emit("progress", { done });
    return upTo;
  },
});
