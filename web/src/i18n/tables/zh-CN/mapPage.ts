export default {
  "mapPage.webglUnavailable": "当前图形环境不支持 WebGL 2，已保留图层状态列表。",
  "mapPage.styleTimeout": "地图底图加载超时，请检查网络后重新进入地图。",
  "mapPage.missingToken": "Mapbox 公共 Token 未配置。",
  "mapPage.secretToken": "地图客户端只接受以地图服务公开前缀开头的公开访问令牌，不能使用私密令牌。",
} as const;
