export default {
  "preview.banner": "正在預覽總覽範例資料",
  "preview.bannerHint": "範例資料不代表真實情況。",
  "preview.exit": "退出預覽",
} as const;
