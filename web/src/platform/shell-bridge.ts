// The desktop shell's script interface, injected into every page before the
// page's own scripts run. In an ordinary browser it is absent.

export type Unlisten = () => void;

export interface ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  close(): void;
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

declare global {
  interface Window {
    __QUORVEL__?: ShellBridge;
  }
}

// The bridge when the page runs in the desktop shell; asked afresh each time.
export function shellBridge(): ShellBridge | null {
  return typeof window !== "undefined" && window.__QUORVEL__ ? window.__QUORVEL__ : null;
}
