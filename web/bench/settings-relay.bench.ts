// @vitest-environment happy-dom
//
// The cost of one store change in the main window, as the settings relay adds
// to it: with no settings window, with one connected (section "device", whose
// snapshot mirrors the dashboard's station keys), and, for reference, the deep
// watch over the whole Pinia state the relay once kept from start-up. Stores
// hold 2,000 and 20,000 objects, in a mirrored key (`dashboard.discoveredStations`)
// and in a store no section mirrors. Each change is one field of one object,
// timed to the end of the watcher flush it causes (median of the rounds).
// Measured here (load average about 32): no window about 0.005 ms at either
// size; a connected window 69 ms (2,000) and 1,176 ms (20,000) for a change in
// a mirrored key, 0.004 ms elsewhere; the former whole-state watch 187 ms and
// 2,734 ms for a change anywhere.
//
// Run: npm run bench -- settings-relay

import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { createPinia, defineStore, setActivePinia, type Pinia } from "pinia";
import { it } from "vitest";
import { nextTick, ref, watch } from "vue";
import { createMemoryHistory, createRouter } from "vue-router";
import { startSettingsRelayMain } from "../src/relay/settings-relay-main";
import type { RelayMessage, RelayPort } from "../src/relay/relay-protocol";

// Fewer rounds at 20,000 objects, whose deep walks take seconds under load.
const roundsFor = (count: number) => (count > 5_000 ? 10 : 40);
const SIZES = [2_000, 20_000] as const;

interface Item {
  id: string;
  latitude: number;
  longitude: number;
  reading: { pga: number; intensity: number };
}

const items = (count: number): Item[] =>
  Array.from({ length: count }, (_, i) => ({ id: `station-${i}`, latitude: 30 + i / count, longitude: 130 + i / count, reading: { pga: 0, intensity: 0 } }));

function stores(count: number) {
  const useDashboard = defineStore("dashboard", () => ({ discoveredStations: ref(items(count)), selectedStation: ref(null) }));
  const useStations = defineStore("stations", () => ({ list: ref(items(count)) }));
  const useAccount = defineStore("account", () => ({ user: ref({ name: "林" }) }));
  return { useDashboard, useStations, useAccount };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

async function timeChanges(rounds: number, change: (round: number) => void): Promise<number> {
  const times: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    change(round);
    await nextTick();
    times.push(performance.now() - start);
  }
  return median(times);
}

async function connectWindow(pinia: Pinia) {
  let deliver: ((message: RelayMessage) => void) | null = null;
  const port: RelayPort = { post: () => {}, close: () => {} };
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: "/", component: { template: "<div />" } }] });
  const relay = startSettingsRelayMain({ pinia, router }, (_name, onMessage) => ((deliver = onMessage), port));
  return {
    relay,
    async connect() {
      deliver!({ type: "ready", value: "device" });
      for (let i = 0; i < 500 && !relay.connected; i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
      if (!relay.connected) throw new Error("the settings relay did not connect");
    },
  };
}

it("one store change with and without a connected settings window", async () => {
  localStorage.setItem("quorvel.app-preferences.v1", JSON.stringify({ schemaVersion: 3, ui: { locale: "zh-CN" } }));
  const rows: Array<{
    objects: number;
    noWindowMirrored: number;
    noWindowUnmirrored: number;
    windowMirrored: number;
    windowUnmirrored: number;
    wholeStateUnmirrored: number;
  }> = [];
  for (const count of SIZES) {
    const pinia = createPinia();
    setActivePinia(pinia);
    const { useDashboard, useStations, useAccount } = stores(count);
    useAccount(pinia);
    const dashboard = useDashboard(pinia);
    const stations = useStations(pinia);
    // Every change writes a value not written before, so each one triggers.
    let written = 0;
    const mirrored = (round: number) => (dashboard.discoveredStations[round % count]!.reading.pga = ++written);
    const unmirrored = (round: number) => (stations.list[round % count]!.reading.pga = ++written);

    const { relay, connect } = await connectWindow(pinia);
    const noWindowMirrored = await timeChanges(roundsFor(count), mirrored);
    const noWindowUnmirrored = await timeChanges(roundsFor(count), unmirrored);
    await connect();
    const windowMirrored = await timeChanges(roundsFor(count), mirrored);
    const windowUnmirrored = await timeChanges(roundsFor(count), unmirrored);
    relay.stop();

    // The former deep watch over every store, whether a window is there or not.
    const stopWholeState = watch(() => pinia.state.value, () => {}, { deep: true });
    const wholeStateUnmirrored = await timeChanges(roundsFor(count), unmirrored);
    stopWholeState();

    rows.push({ objects: count, noWindowMirrored, noWindowUnmirrored, windowMirrored, windowUnmirrored, wholeStateUnmirrored });
  }
  const format = (value: number) => value.toFixed(3).padStart(9);
  const report = [
    "one store change, ms to the end of its watcher flush (median of 40 changes, 10 at 20,000 objects)",
    "  objects  | no window: mirrored, other store | window: mirrored, other store | whole-state deep watch (former)",
    ...rows.map((row) =>
      [
        `  ${String(row.objects).padStart(7)}  |`,
        format(row.noWindowMirrored),
        format(row.noWindowUnmirrored),
        " |",
        format(row.windowMirrored),
        format(row.windowUnmirrored),
        " |",
        format(row.wholeStateUnmirrored),
      ].join(" "),
    ),
    `  machine load average: ${loadavg().map((value) => value.toFixed(1)).join(" ")}`,
  ].join("\n");
  console.log(report);
  const out = join(process.cwd(), "bench", "results");
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "settings-relay.json"), JSON.stringify(rows, null, 2) + "\n");
});
