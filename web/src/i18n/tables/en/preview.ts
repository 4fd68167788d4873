export default {
  "preview.banner": "Previewing sample overview data",
  "preview.bannerHint": "Sample data does not show real conditions.",
  "preview.exit": "Exit preview",
} as const;
