// The floors of web/src, top first (the README draws them). A module imports
// only from its own floor or the floors below it; folders and modules form no
// cycles. Type-only imports count like any other. Tests and the `testing/`
// folders that hold test code stand outside the floors.
//
// `npx depcruise src` (from web/) reports every breach; the unit suite runs the
// same check (src/floors.test.ts).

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
];

/**
 * Imports that still break a floor, each with its reason. An entry names the
 * importing file and the imported one exactly, so a new breach beside it still
 * fails.
 */
export const knownBreaches = [];

const folderPattern = (folders) => `^src/(${folders.join("|")})/`;

const floorRule = (floor, index) => ({
  name: `floor-${floor.join("-")}`,
  severity: "error",
  comment: `${floor.join(", ")} import only from their own floor and the floors below`,
  from: { path: folderPattern(floor) },
  to: { path: folderPattern(floors.slice(0, index).flat()) },
});

const notBreach = (rule) => {
  const own = knownBreaches.filter((breach) => breach.rule === rule.name);
  if (own.length === 0) return rule;
  return {
    ...rule,
    from: { ...rule.from, pathNot: own.map((breach) => `^${breach.from}$`) },
  };
};

const testCode = "(\\.test\\.ts$|/testing/)";

/** @type {import('dependency-cruiser').IConfiguration} */
export default {
  forbidden: [
    ...floors.slice(1).map((floor, index) => floorRule(floor, index + 1)),
    {
      name: "no-folder-cycle",
      severity: "error",
      comment: "two folders never import each other, directly or around a ring",
      scope: "folder",
      from: { path: "^src/" },
      to: { circular: true },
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
