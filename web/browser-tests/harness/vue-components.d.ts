// The harness mounts single-file components; the browser tests' own type check
// (tsconfig.node.json) sees them as components, the build compiles them.
declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent;
  export default component;
}
