import type { InjectionKey } from "vue";

// Whether the main window answers the developer window, as its page shows it.
export const DEVELOPER_RELAY_STATE: InjectionKey<{ connected: boolean }> = Symbol("developer-relay-state");
