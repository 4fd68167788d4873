// @vitest-environment node
// (the Node environment, with the IndexedDB stand-in and storage stand-ins below)
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { commandErrorText } from "./bridge";
import { CLEARED_DATABASES, clearBrowserStorage, releaseBeforeClearing } from "./local-data";
import { clearLocalData } from "./native";
import { installFakeBackend, removeFakeBackend } from "./testing/fake-backend";

class MemoryStorage implements Storage {
  private readonly entries = new Map<string, string>();
  get length() {
    return this.entries.size;
  }
  clear() {
    this.entries.clear();
  }
  getItem(key: string) {
    return this.entries.get(key) ?? null;
  }
  key(index: number) {
    return [...this.entries.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.entries.delete(key);
  }
  setItem(key: string, value: string) {
    this.entries.set(key, value);
  }
}

const globals = globalThis as unknown as { localStorage?: Storage; sessionStorage?: Storage; window?: unknown };

function open(name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => request.result.createObjectStore("s");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const databaseNames = async () => (await indexedDB.databases()).map((database) => database.name).sort();

const KEPT = ["quorvel-earthquake-replay", "quorvel-replay-buffer-4d1c"];
let held: IDBDatabase[] = [];

beforeEach(async () => {
  globals.localStorage = new MemoryStorage();
  globals.sessionStorage = new MemoryStorage();
  for (const name of await databaseNames()) if (name) await new Promise((done) => (indexedDB.deleteDatabase(name).onsuccess = done));
});

afterEach(() => {
  for (const database of held) database.close();
  held = [];
  removeFakeBackend();
});

describe("clearing the browser storage", () => {
  it("empties both storages, deletes the program's databases, keeps the recorder's and the scratch ones", async () => {
    localStorage.setItem("quorvel.app-preferences.v1", "{}");
    sessionStorage.setItem("quorvel.account.session-token.v1", "token");
    for (const name of [...CLEARED_DATABASES, ...KEPT]) (await open(name)).close();

    await clearBrowserStorage();

    expect([localStorage.length, sessionStorage.length]).toEqual([0, 0]);
    expect(await databaseNames()).toEqual(KEPT);
  });

  it("a connection of this page that lets go on request does not hold its deletion up", async () => {
    const wallpaper = await open("quorvel-custom-wallpaper");
    wallpaper.onversionchange = () => wallpaper.close();
    await clearBrowserStorage();
    expect(await databaseNames()).toEqual([]);
  });

  it("finishes even while another window keeps a database open", async () => {
    // A connection that never closes: the deletion is blocked and waits for it.
    held.push(await open("quorvel-replay-packages"));
    await clearBrowserStorage();
    expect(await databaseNames()).toEqual(["quorvel-replay-packages"]);
  });

  it("skips what the browser does not have", async () => {
    delete globals.localStorage;
    delete globals.sessionStorage;
    await expect(clearBrowserStorage()).resolves.toBeUndefined();
  });
});

describe("clearing the local data on the desktop", () => {
  const order: string[] = [];
  let release: () => void = () => {};
  beforeEach(() => {
    globals.window = globalThis;
    order.length = 0;
    release = releaseBeforeClearing(() => {
      order.push("release");
    });
  });
  afterEach(() => {
    release();
    delete globals.window;
  });

  it("releases held data, clears the storage, then the back end's data, then restarts", async () => {
    localStorage.setItem("quorvel.app-preferences.v1", "{}");
    const fake = installFakeBackend({ commands: { clear_local_app_data: { value: null }, restart_application: { value: null } } });
    await clearLocalData();
    expect(order).toEqual(["release"]);
    expect(localStorage.length).toBe(0);
    expect(fake.calls.map((call) => call.name)).toEqual(["clear_local_app_data", "restart_application"]);
  });

  it("stops before the restart when the back end fails", async () => {
    const fake = installFakeBackend({ commands: { clear_local_app_data: { error: "x" }, restart_application: { value: null } } });
    const reason = await clearLocalData().then(
      () => null,
      (failure: unknown) => failure,
    );
    expect(commandErrorText(reason)).toBe("x");
    expect(fake.calls.map((call) => call.name)).toEqual(["clear_local_app_data"]);
  });
});
