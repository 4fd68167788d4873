export default {
  "seedlink.invalidSource": "SeedLink 地址或端口无效。",
  "seedlink.xmlRequired": "请先导入台站 XML，再链接自定义 SeedLink 来源。",
  "seedlink.title": "自定义 SeedLink 来源",
  "seedlink.host": "主机",
  "seedlink.port": "端口",
  "seedlink.connect": "链接此来源",
} as const;
