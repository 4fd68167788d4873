// The main window's frame: the loading count and pages still to come.
export default {
  "shell.loading": "正在啟動",
  "shell.pagePending": "此頁面正在建置中",
} as const;
