export default {
  "mapPage.rawCode": "原始代码",
  "mapPage.kmaEstimated": "PGA 为 MMI 分档估算，计测震度与 CSIS 烈度均为换算值。",
  "mapPage.palertEstimated": "震度由 PGA 估算",
  "mapPage.delayedStationWaveform": "收到延迟波形，滞后 {seconds} 秒",
  "mapPage.upstreamStationWaveform": "上游波形正常，本机接收延迟",
  "mapPage.waveformStatusOnly": "仅有台站状态",
  "mapPage.webglUnavailable": "当前图形环境不支持 WebGL 2，已保留图层状态列表。",
  "mapPage.styleTimeout": "地图底图加载超时，请检查网络后重新进入地图。",
  "mapPage.missingToken": "Mapbox 公共 Token 未配置。",
  "mapPage.secretToken": "地图客户端只接受以地图服务公开前缀开头的公开访问令牌，不能使用私密令牌。",
} as const;
