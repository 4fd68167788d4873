// The harness reaches modules that import data files as text (Vite's "?raw").
declare module "*?raw" {
  const text: string;
  export default text;
}
