// The floors of web/src, top first (the README draws them). A module imports
// only from its own floor or the floors below it; folders and modules form no
// cycles. Type-only imports count like any other. Tests and the `testing/`
// folders that hold test code stand outside the floors.
//
// The unit suite runs the check (src/floors.test.ts). `npx depcruise src` (from
// web/) reports the same breaks, and also the folder rings that the known
// breaches below close, which the unit test excuses.

/** Each entry is one floor: the top-level folders of web/src it holds. */
export const floors = [
  ["pages"],
  ["components", "composables"],
  ["stores"],
  // Domain folders, each a floor of its own, in this order.
  ["local-api"],
  ["update"],
  ["setup"],
  ["wallpaper"],
  ["account"],
  ["self-sensing"],
  ["replay"],
  ["catalogue"],
  ["tsunami"],
  ["map"],
  ["eew"],
  ["dmdata"],
  ["workers"],
  ["seismic"],
  ["relay"],
  ["diagnostics"],
  ["intelligence"],
  ["weather"],
  ["theme"],
  ["preferences"],
  ["platform"],
  ["i18n"],
  // Files that are not code: images, style sheets, declarations of npm modules.
  ["assets", "styles", "types"],
];

/**
 * Imports that still break a floor, each with its reason. An entry names the
 * importing file and the imported one exactly: any other import of either file
 * that breaks a floor still fails. The unit test fails on an entry whose import
 * is gone, and excuses the top-level folder cycles these imports close.
 */
export const knownBreaches = [
  ...["account", "announcements", "dashboard", "intelligence-session", "weather"].map((store) => ({
    from: "src/relay/relayed-stores.ts",
    to: `src/stores/${store}.ts`,
    reason: "the relay's table of the main window's stores names each store's module; the pages would have to register their stores at start instead",
  })),
  {
    from: "src/relay/developer-relay-main.ts",
    to: "src/stores/attention.ts",
    reason: "the developer window's relay raises and clears the main window's attention dots",
  },
  ...["src/update/update-client.ts", "src/update/update-store.ts"].map((from) => ({
    from,
    to: "src/stores/account.ts",
    reason: "the update check sends the signed-in account's token, which the account store holds",
  })),
  {
    from: "src/tsunami/tsunami-types.ts",
    to: "src/stores/attention.ts",
    reason: "the tsunami grades are defined with the attention tones of the sidebar's ocean entry",
  },
  {
    from: "src/map/reactions/wenchuan-reaction-layer.ts",
    to: "src/replay/qwr-wenchuan.ts",
    reason: "the Wenchuan reaction layer plays the stations of the built-in Wenchuan replay package",
  },
  ...["src/replay/qwr-replay.ts", "src/catalogue/catalogue-merge.ts"].map((to) => ({
    from: "src/eew/history/eew-history-replay.ts",
    to,
    reason: "turning a history event into replay frames belongs in replay/; its tests share the history service's fixtures",
  })),
];

const folderPattern = (folders) => `^src/(${folders.join("|")})/`;
const exactly = (path) => `^${path.replace(/[.]/g, "\\.")}$`;

// One floor's rule: its own folders import nothing from the floors above,
// apart from the known breaches (a rule of the same name per breaching file).
function floorRules(floor, index) {
  const name = `floor-${floor.join("-")}`;
  const comment = `${floor.join(", ")} import only from their own floor and the floors below`;
  const from = new RegExp(folderPattern(floor));
  const above = folderPattern(floors.slice(0, index).flat());
  const breaches = knownBreaches.filter((breach) => from.test(breach.from));
  const breachingFiles = [...new Set(breaches.map((breach) => breach.from))];
  return [
    { name, severity: "error", comment, from: { path: folderPattern(floor), pathNot: breachingFiles.map(exactly) }, to: { path: above } },
    ...breachingFiles.map((file) => ({
      name,
      severity: "error",
      comment,
      from: { path: exactly(file) },
      to: { path: above, pathNot: breaches.filter((breach) => breach.from === file).map((breach) => exactly(breach.to)) },
    })),
  ];
}

const testCode = "(\\.test\\.ts$|/testing/)";

/** @type {import('dependency-cruiser').IConfiguration} */
export default {
  forbidden: [
    ...floors.slice(1).flatMap((floor, index) => floorRules(floor, index + 1)),
    {
      name: "no-folder-cycle",
      severity: "error",
      comment: "two folders never import each other, directly or around a ring",
      scope: "folder",
      from: { path: "^src/[^/]+$" },
      to: { path: "^src/", circular: true },
    },
    {
      name: "no-module-cycle",
      severity: "error",
      comment: "modules never import each other, directly or around a ring",
      from: { path: "^src/" },
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: testCode },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.app.json" },
    enhancedResolveOptions: { extensions: [".ts", ".vue", ".js", ".json"] },
  },
};
