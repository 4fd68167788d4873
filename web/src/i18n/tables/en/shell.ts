// The main window's frame: the loading count and pages still to come.
export default {
  "shell.loading": "Starting",
  "shell.pagePending": "This page is under construction",
} as const;
