// The main window's frame: the loading count and pages still to come.
export default {
  "shell.loading": "正在启动",
  "shell.pagePending": "此页面正在建设中",
} as const;
