// Types of the in-page half; the typed front is fake-backend.ts.
export interface FakeCall {
  kind: string;
  name: string;
  args: unknown;
}

export interface InstalledFakeBackend {
  calls: FakeCall[];
  channelIds(): number[];
  post(id: number, message: unknown, index?: number): void;
  end(id: number, count?: number): void;
  event(name: string, payload: unknown): void;
  listening(): string[];
  script(command: string, answers: unknown): void;
}

export function installFakeBackend(
  target: object,
  runBridge: (target: object, frameKey: string) => void,
  script: unknown,
): InstalledFakeBackend;
