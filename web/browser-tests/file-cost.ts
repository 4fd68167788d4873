// Prints what each test file cost when it ends: its wall time and its CPU time,
// that of its worker process and of every process below it (the browser it
// drove with its renderer and GPU processes, a page build). Wall time alone
// says little on a loaded machine; CPU time tells what the file costs on any.
//
// The browser's renderer and GPU processes are not waited for by the worker,
// so their time never reaches its children's totals: the processes below the
// worker are read from /proc every second instead, and each counts with the
// last time it was seen to have used (a process that ends between two readings
// loses at most its last second). Each file runs in a worker process of its own.

import { readFileSync, readdirSync } from "node:fs";
import { relative } from "node:path";
import { afterAll } from "vitest";

const ticksPerSecond = 100;
const readingIntervalMs = 1000;

interface ProcessReading {
  parent: number;
  cpuSeconds: number;
}

// User + system time of one process (without its children), from /proc/<pid>/stat.
function readProcess(pid: string): ProcessReading | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { parent: Number(fields[1]), cpuSeconds: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond };
  } catch {
    return null;
  }
}

// The CPU time each process below this one has used so far, by process id.
const descendants = new Map<number, number>();

function readDescendants(): void {
  let entries: string[];
  try {
    entries = readdirSync("/proc");
  } catch {
    return;
  }
  const processes = new Map<number, ProcessReading>();
  for (const entry of entries) {
    if (entry.charCodeAt(0) < 48 || entry.charCodeAt(0) > 57) continue;
    const reading = readProcess(entry);
    if (reading) processes.set(Number(entry), reading);
  }
  const below = new Set<number>([process.pid]);
  const isBelow = (pid: number, depth = 0): boolean => {
    if (below.has(pid)) return true;
    const parent = processes.get(pid)?.parent ?? 0;
    if (parent <= 1 || depth > 64) return false;
    if (!isBelow(parent, depth + 1)) return false;
    below.add(pid);
    return true;
  };
  for (const [pid, reading] of processes) {
    if (pid !== process.pid && isBelow(pid)) descendants.set(pid, Math.max(descendants.get(pid) ?? 0, reading.cpuSeconds));
  }
}

function ownCpuSeconds(): number {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1e6;
}

// Taken as this file is loaded, before the test file's own imports.
const startedAt = performance.now();
const ownAtStart = ownCpuSeconds();
const readings = setInterval(readDescendants, readingIntervalMs);
readings.unref();

// Registered before the file's own hooks, so it runs after them: the browser is closed by then.
afterAll((suite) => {
  clearInterval(readings);
  readDescendants();
  const file = "filepath" in suite && typeof suite.filepath === "string" ? relative(process.cwd(), suite.filepath) : suite.name;
  const wall = (performance.now() - startedAt) / 1000;
  let cpu = ownCpuSeconds() - ownAtStart;
  for (const seconds of descendants.values()) cpu += seconds;
  console.log(`[file cost] ${file}: wall ${wall.toFixed(1)} s, cpu ${cpu.toFixed(1)} s`);
});
