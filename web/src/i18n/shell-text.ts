// The frame's texts until the shared lookup takes over.
import zhCN from "./tables/zh-CN/shell";

export function translateText(key: string): string {
  return (zhCN as Record<string, string>)[key] ?? key;
}
