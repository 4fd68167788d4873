// How a test scripts the fake back end (see fake-backend.ts), typed by the command table.

import { commandNames, type CommandAnswer, type CommandName } from "../commands";

// Messages streamed on a channel argument after the answer.
export interface FakeChannelPlan {
  // The argument that carries the channel; the first channel argument by default.
  key?: string;
  messages: unknown[];
  // Delivery order as message numbers, e.g. [2, 0, 1]; sent order by default.
  order?: number[];
  // Send the end marker after the messages.
  end?: boolean;
  delayMs?: number;
}

export type FakeAnswer<Name extends CommandName> =
  | { value: CommandAnswer<Name>; delayMs?: number; channel?: FakeChannelPlan }
  | { error: string; delayMs?: number; channel?: FakeChannelPlan };

export type FakeAnswers = { [Name in CommandName]?: FakeAnswer<Name> | FakeAnswer<Name>[] };

export type ShellWindowOperation =
  | "minimize"
  | "toggle-maximize"
  | "show"
  | "hide"
  | "unminimize"
  | "set-focus"
  | "close"
  | "is-visible"
  | "start-dragging"
  | "set-zoom";

export interface FakeBackendScript {
  commands?: FakeAnswers;
  // Answers of the shell's window operations ("is-visible", ...), by the shell's operation name.
  window?: Partial<Record<ShellWindowOperation, unknown>>;
  // The shell's answer when asked whether notifications are permitted.
  notificationPermission?: boolean;
}

// What the in-page half receives (plain JSON).
export function inPageScript(script: FakeBackendScript): Record<string, unknown> {
  return { ...script, knownCommands: commandNames };
}

