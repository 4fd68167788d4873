/// <reference types="vite/client" />
// The pages mounted here import sounds and other assets by URL, as the program builds them.
// The harness imports a single-file component; the node type check sees only its default export.
declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<Record<string, unknown>, Record<string, unknown>, unknown>;
  export default component;
}
