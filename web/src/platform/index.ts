// The front end's platform module: everything a page, store or component needs
// of the back end, and nothing else reaches it.
//
//   bridge.ts        isDesktopApp, callCommand (typed by commands.ts), channels,
//                    events, asset URLs, opening URLs, the current window, zoom,
//                    notification permission, getRuntimeInfo, fetchJson
//   native.ts        one wrapper per command the pages call, each with its
//                    window-relay check and its Web Preview fallback; the
//                    serialised map-feed subscription queue (the preferences
//                    update queue is src/preferences/app-preferences.ts)
//   storage-inventory.ts  every browser storage name the front end uses
//   commands.ts      the 78 commands: arguments, answers, error texts, windows, examples
//   contracts.ts     the records and events exchanged with the back end
//   build-info.ts    build constants and the Web Preview runtime record
//   service-config.ts  addresses of the outside services the pages reach themselves
//   window-role.ts   which window this page is, and the relay to the main window
//   testing/         the fake back end for unit and browser tests
//
// Import from the module that holds a name; this index re-exports the lot for
// callers that want one import.

export * from "./bridge";
export * from "./build-info";
export * from "./commands";
export type * from "./contracts";
export * from "./native";
export * from "./service-config";
export * from "./storage-inventory";
export * from "./window-role";
