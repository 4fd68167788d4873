export default {
  "window.minimize": "Minimise",
  "window.maximize": "Maximise or restore",
  "window.close": "Close",
  "window.mock": "Mock data",
} as const;
