import { describe, expect, it } from "vitest";
import { createLeases } from "./leases";

describe("leases", () => {
  it("is held from the first lease taken until the last one is released, whatever the order", () => {
    const changes: boolean[] = [];
    const leases = createLeases((held) => changes.push(held));
    const app = leases.take();
    const home = leases.take();
    expect(changes).toEqual([true]);
    app();
    expect(leases.held).toBe(true);
    const weather = leases.take();
    home();
    expect(changes).toEqual([true]);
    weather();
    expect([leases.held, changes]).toEqual([false, [true, false]]);
    leases.take();
    expect([leases.held, changes]).toEqual([true, [true, false, true]]);
  });

  it("counts a lease released twice once: another owner's lease still holds", () => {
    const changes: boolean[] = [];
    const leases = createLeases((held) => changes.push(held));
    const view = leases.take();
    const other = leases.take();
    view();
    view();
    expect(leases.held).toBe(true);
    other();
    other();
    expect(changes).toEqual([true, false]);
    expect(leases.held).toBe(false);
  });
});
