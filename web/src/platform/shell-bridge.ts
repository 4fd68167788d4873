// The desktop shell's script interface, injected into every page before the
// page's own scripts run. In an ordinary browser it is absent.

export type Unlisten = () => void;

// A page channel. The shell numbers its messages and the bridge hands them to
// `onmessage` in the order the back end sent them; after the back end's end
// marker, once everything was handed over, the registration is freed and
// `onend` runs. An ended channel receives nothing more: a new call needs a new channel.
export interface ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  onend: (() => void) | null;
  close(): void;
  toJSON(): string;
}

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellWindow {
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  unminimize(): Promise<unknown>;
  setFocus(): Promise<unknown>;
  close(): Promise<unknown>;
  isVisible(): Promise<boolean>;
  startDragging(): Promise<unknown>;
  setZoom(factor: number): Promise<unknown>;
  onResized(callback: (event: { payload: unknown }) => void): Promise<Unlisten>;
  onMoved(callback: (event: { payload: unknown }) => void): Promise<Unlisten>;
}

export interface ShellNotification {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  notify(options: Record<string, unknown>): Promise<unknown>;
}

export interface ShellBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ShellChannel<T>;
  listen<T = unknown>(event: string, callback: (event: ShellEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  convertFileSrc(path: string): string;
  openUrl(url: string): Promise<unknown>;
  window: ShellWindow;
  notification: ShellNotification;
}

// What the shell calls in the page: channel messages (with their number), the
// end marker of a channel, events and window changes.
interface ShellInbound {
  channel(id: number, message: unknown, index?: number): void;
  channelEnd(id: number, count: number): void;
  event(name: string, payload: unknown): void;
  windowEvent(kind: "resized" | "moved", payload: unknown): void;
}

declare global {
  interface Window {
    __QUORVEL__?: ShellBridge;
    __QUORVEL_INBOUND__?: ShellInbound;
  }
}

// The bridge when the page runs in the desktop shell; asked afresh each time.
// The shell defines it on the page's global object (the window) before any page
// script runs; tests put the fake back end in the same place.
export function shellBridge(): ShellBridge | null {
  const bridge = (globalThis as { __QUORVEL__?: ShellBridge }).__QUORVEL__;
  return bridge ?? null;
}
