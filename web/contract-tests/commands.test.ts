// The typed command table against the back end's dispatcher. Every command is
// sent through quorvel-ipc-host with the table's example arguments, from the
// main window and from each other window, with every outside service pointed
// at a closed port on 127.0.0.1 and HOME in a temporary folder.

import { spawn, execFileSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commandNames, commandTable, type CommandName, type WindowLabel } from "../src/platform/commands";

const webDir = resolve(fileURLToPath(new URL("..", import.meta.url)));
const hostPath = process.env.QUORVEL_IPC_HOST ?? join(webDir, "..", "build", "quorvel-ipc-host");
// They would end the host.
const leftOut = new Set<CommandName>(["quit_application", "restart_application"]);
const otherWindows: WindowLabel[] = ["settings", "developer-settings", "eew-test", "lightweight-eew"];

// Answers that mean the table and the dispatcher disagree on a name or an argument.
const contractBreach = /^Command \S+ not found$|^invalid args |missing required key/;

interface Answer {
  id: number;
  ok: boolean;
  value?: unknown;
  error?: string;
}

// Every service of the endpoint table on 127.0.0.1 port 9, where nothing listens.
function closedEndpoints(): Record<string, unknown> {
  const table = JSON.parse(readFileSync(join(webDir, "..", "src", "support", "endpoints.json"), "utf8")) as Record<
    string,
    { value: unknown }
  >;
  const closed = (entry: string): string => {
    const url = /^([a-z]+):\/\/[^/]+(.*)$/.exec(entry);
    return url ? `${url[1]}://127.0.0.1:9${url[2]}` : "127.0.0.1:9";
  };
  const overrides: Record<string, unknown> = {};
  for (const [key, { value }] of Object.entries(table)) {
    overrides[key] = Array.isArray(value) ? value.map((entry) => closed(String(entry))) : closed(String(value));
  }
  return overrides;
}

class Host {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, (answer: Answer) => void>();
  private nextId = 1;
  readonly stderr: string[] = [];

  constructor(env: NodeJS.ProcessEnv) {
    this.child = spawn(hostPath, [], { env });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const parsed = JSON.parse(line) as Partial<Answer>;
      if (typeof parsed.id !== "number") return;
      this.waiting.get(parsed.id)?.(parsed as Answer);
      this.waiting.delete(parsed.id);
    });
    createInterface({ input: this.child.stderr }).on("line", (line) => this.stderr.push(line));
  }

  call(window: string, command: string, args: unknown): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((resolveAnswer) => {
      this.waiting.set(id, resolveAnswer);
      this.child.stdin.write(`${JSON.stringify({ id, window, command, args })}\n`);
    });
  }

  close(): Promise<number | null> {
    return new Promise((done) => {
      this.child.on("exit", (code) => done(code));
      this.child.stdin.end();
    });
  }
}

let home: string;
let host: Host;

beforeAll(() => {
  if (!existsSync(hostPath)) throw new Error(`${hostPath} is missing: build quorvel-ipc-host or name it in QUORVEL_IPC_HOST`);
  home = mkdtempSync(join(tmpdir(), "quorvel-contract-"));
  for (const folder of ["config", "data", "downloads", "runtime", "tmp"]) mkdirSync(join(home, folder), { mode: 0o700 });
  const endpoints = join(home, "endpoints.json");
  writeFileSync(endpoints, JSON.stringify(closedEndpoints()));
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_DOWNLOAD_DIR: join(home, "downloads"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    TMPDIR: join(home, "tmp"),
    QUORVEL_ENDPOINTS: endpoints,
    LANG: "C.UTF-8",
  };
  host = new Host(env);
});

afterAll(async () => {
  if (host) expect(await host.close()).toBe(0);
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("command table", () => {
  it("names exactly the dispatcher's registered commands", () => {
    const registered = JSON.parse(execFileSync(hostPath, ["--list-commands"], { encoding: "utf8" })) as string[];
    expect(registered).toHaveLength(78);
    expect([...commandNames].sort()).toEqual([...registered].sort());
  });

  it("every example call from the main window is accepted by the dispatcher", async () => {
    const breaches: string[] = [];
    for (const command of commandNames) {
      if (leftOut.has(command)) continue;
      const answer = await host.call("main", command, commandTable[command].example);
      if (!answer.ok && contractBreach.test(answer.error ?? "")) breaches.push(`${command}: ${answer.error}`);
    }
    expect(breaches).toEqual([]);
  });

  it("the other windows may call exactly the commands the table grants them", async () => {
    const wrong: string[] = [];
    for (const window of otherWindows) {
      for (const command of commandNames) {
        if (leftOut.has(command)) continue;
        const answer = await host.call(window, command, commandTable[command].example);
        const refused = !answer.ok && answer.error === `Command ${command} not allowed by ACL`;
        const granted = commandTable[command].windows.includes(window);
        if (refused === granted) wrong.push(`${window} ${command}: ${answer.ok ? "answered" : answer.error}`);
        if (!answer.ok && contractBreach.test(answer.error ?? "")) wrong.push(`${window} ${command}: ${answer.error}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
