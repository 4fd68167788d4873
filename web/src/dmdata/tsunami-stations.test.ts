import { afterEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { applyDmdataStatus, defaultDmdataStatus, resetDmdataStore } from "./dmdata-store";
import {
  findTsunamiStation,
  readTsunamiStations,
  refreshTsunamiStations,
  STATIONS_FAILURE_WAIT_MS,
  STATIONS_SUCCESS_WAIT_MS,
  tsunamiStations,
  tsunamiStationsError,
  type TsunamiStations,
} from "./tsunami-stations";

const station = (code: string, status: string | null, latitude = 38.3, name = code) => ({ code, name, latitude, longitude: 141.5, status });

const LIST: TsunamiStations = readTsunamiStations({
  changeTime: "2026-04-01T00:00:00+09:00",
  items: [
    station("A", "現"),
    station("A", "現", 38.4),
    station("B", "廃止", 38.1, "B-old"),
    station("B", "新規", 38.2, "B-new"),
    station("C", "現"),
    station("C", null),
    station("D", "変更", 95),
    station("D", null),
  ],
})!;

describe("tsunami station lookup", () => {
  it.each([
    ["a code listed twice as 現 finds none", "A", "2026-12-14T00:00:00Z", null],
    ["after the change time 新規 wins", "B", "2026-12-14T00:00:00Z", "B-new"],
    ["before the change time 廃止 wins", "B", "2026-01-01T00:00:00Z", "B-old"],
    ["現 before none", "C", "2026-12-14T00:00:00Z", "C"],
    ["an item with a latitude out of range is not considered", "D", "2026-12-14T00:00:00Z", "D"],
    ["an unknown code finds none", "Z", "2026-12-14T00:00:00Z", null],
  ])("%s", (_label, code, time, name) => {
    expect(findTsunamiStation(LIST, code, time)?.name ?? null).toBe(name);
  });

  it("refuses an answer without a valid change time or item list", () => {
    expect(readTsunamiStations({ changeTime: "x", items: [] })).toBeNull();
    expect(readTsunamiStations({ changeTime: "2026-04-01T00:00:00Z" })).toBeNull();
  });
});

describe("tsunami station cache", () => {
  afterEach(() => {
    removeFakeBackend();
    resetDmdataStore();
  });

  it("asks once at a time, waits a day after a success and clears on a new credential", async () => {
    const backend = installFakeBackend({
      commands: { dmdata_request: [{ value: { changeTime: "2026-04-01T00:00:00Z", items: [station("A", "現")] } }] },
    });
    const first = refreshTsunamiStations(1_000);
    expect(refreshTsunamiStations(1_000)).toBe(first);
    await first;
    expect(tsunamiStations.value?.items).toHaveLength(1);
    await refreshTsunamiStations(1_000 + STATIONS_SUCCESS_WAIT_MS - 1);
    expect(backend.callsOf("dmdata_request")).toHaveLength(1);
    applyDmdataStatus({ ...defaultDmdataStatus(), hasKey: true, credentialRevision: 5 });
    expect(tsunamiStations.value).toBeNull();
  });

  it("holds the error of an unusable answer and retries after five minutes", async () => {
    const backend = installFakeBackend({
      commands: {
        dmdata_request: [{ value: { items: [] } }, { value: { changeTime: "2026-04-01T00:00:00Z", items: [] } }],
      },
    });
    await refreshTsunamiStations(0);
    expect(tsunamiStationsError.value).toBe("invalid_response");
    await refreshTsunamiStations(STATIONS_FAILURE_WAIT_MS - 1);
    expect(backend.callsOf("dmdata_request")).toHaveLength(1);
    await refreshTsunamiStations(STATIONS_FAILURE_WAIT_MS);
    expect(tsunamiStationsError.value).toBeNull();
    expect(backend.callsOf("dmdata_request")).toHaveLength(2);
  });
});
