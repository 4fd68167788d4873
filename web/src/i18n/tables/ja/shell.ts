// The main window's frame: the loading count and pages still to come.
export default {
  "shell.loading": "起動中",
  "shell.pagePending": "このページは準備中です",
} as const;
