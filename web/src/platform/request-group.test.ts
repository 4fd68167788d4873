import { describe, expect, it } from "vitest";
import { createRequestGroup } from "./request-group";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

describe("the request group", () => {
  it("drops a late answer of an older request and aborts its signal", async () => {
    const group = createRequestGroup();
    const first = deferred<string>();
    const second = deferred<string>();
    const signals: AbortSignal[] = [];
    const older = group.run((signal) => (signals.push(signal), first.promise));
    const newer = group.run((signal) => (signals.push(signal), second.promise));
    expect(signals[0]!.aborted).toBe(true);
    expect(signals[1]!.aborted).toBe(false);
    second.resolve("new");
    first.resolve("old");
    expect(await newer).toEqual({ current: true, value: "new" });
    expect(await older).toEqual({ current: false });
  });

  it("throws the newest request's error, swallows a superseded one's, and cancel ends the current", async () => {
    const group = createRequestGroup();
    await expect(group.run(() => Promise.reject(new Error("天气加载失败")))).rejects.toThrow("天气加载失败");
    const pending = deferred<number>();
    const superseded = group.run(() => pending.promise);
    group.cancel();
    pending.reject(new Error("aborted"));
    expect(await superseded).toEqual({ current: false });
    const ticket = group.begin();
    expect(ticket.isCurrent()).toBe(true);
    expect(ticket.generation).toBe(group.generation);
    group.begin();
    expect(ticket.isCurrent()).toBe(false);
  });
});
