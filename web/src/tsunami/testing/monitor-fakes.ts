// Fakes for the tsunami monitor's tests: a socket the test drives and
// builders of feed messages.

import type { MonitorSocket } from "../tsunami-monitor";
import type { MonitorBulletin } from "../tsunami-types";

export class FakeSocket implements MonitorSocket {
  onopen: ((event?: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event?: unknown) => void) | null = null;
  onerror: ((event?: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  open(): void {
    this.onopen?.();
  }
  send(message: unknown): void {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

export function relayMessage(options: {
  now: number;
  issuedAt: string;
  id?: string;
  status?: string;
  trustedForMs?: number;
  validForMs?: number;
  eventIds?: string[];
  areas?: unknown[];
}): Record<string, unknown> {
  return {
    type: "jma_tsunami",
    status: options.status ?? "active",
    trusted: true,
    validUntil: new Date(options.now + (options.trustedForMs ?? 600_000)).toISOString(),
    report: {
      product: "VTSE41",
      id: options.id ?? "r1",
      time: options.issuedAt,
      status: "issued",
      validUntil: new Date(options.now + (options.validForMs ?? 3_600_000)).toISOString(),
      eventIds: options.eventIds ?? ["20260715115500"],
    },
    areas: options.areas ?? [{ name: "北海道太平洋沿岸東部", code: "100", level: "warning", height: "3 m" }],
  };
}

export function dmdataBulletin(overrides: Partial<MonitorBulletin> & { issuedAt: string }): MonitorBulletin {
  return {
    id: "dmdata:1",
    source: "dmdata",
    receivedAt: overrides.issuedAt,
    publishedAt: null,
    validUntil: null,
    eventIds: ["20260715115500"],
    cancelled: false,
    noTsunami: false,
    withdrawn: false,
    areas: [
      {
        name: "北海道太平洋沿岸東部",
        code: "100",
        grade: "Warning",
        height: "3 m",
        heightMeters: 3,
        arrivalTime: null,
        condition: null,
        immediate: false,
      },
    ],
    ...overrides,
  };
}

export function jsonResponse(value: unknown): Response {
  return new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } });
}
