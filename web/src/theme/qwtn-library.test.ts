import { beforeEach, describe, expect, it } from "vitest";
import { LOCAL_STORAGE } from "@/platform/storage-inventory";
import {
  activateQwtnTheme,
  addQwtnTheme,
  applyImportedTheme,
  loadQwtnLibrary,
  qwtnLibrary,
  removeQwtnTheme,
  watchQwtnLibraryStorage,
} from "./qwtn-library";
import { COLOR_ROLES, type QwtnPackage } from "./qwtn-schema";

function item(id: string, appearance: "dark" | "light" = "dark", name = "主题"): QwtnPackage {
  return {
    manifest: { schemaVersion: 1, id, name, author: "Studio", version: "1.0.0", minAppVersion: "1.0.0" },
    theme: {
      appearance,
      colors: Object.fromEntries(COLOR_ROLES.map(([role], i) => [role, `#1020${(i + 16).toString(16)}`])) as QwtnPackage["theme"]["colors"],
      effects: { shadowStrength: 0.4, glowStrength: 0.2, topRightGlow: "#6b51d8" },
      shape: { smallRadius: 6, mediumRadius: 10, largeRadius: 16 },
    },
  };
}

const stored = () => localStorage.getItem(LOCAL_STORAGE.qwtnLibrary);
const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  loadQwtnLibrary();
  applyImportedTheme("color");
});

describe("theme library", () => {
  it("keeps at most 30 themes and refuses a 31st", () => {
    for (let i = 0; i < 30; i += 1) addQwtnTheme(item(`studio.theme-${i}`));
    expect(() => addQwtnTheme(item("studio.theme-30"))).toThrow("最多保存 30 个主题，请先移除不再使用的主题。");
    // Replacing one of the 30 is still allowed.
    addQwtnTheme(item("studio.theme-3", "dark", "新版"));
    expect(qwtnLibrary.items.length).toBe(30);
    expect(qwtnLibrary.items[3]!.manifest.name).toBe("新版");
  });

  it("one id added twice keeps the newer, in its place, without applying it", () => {
    addQwtnTheme(item("studio.one", "dark", "旧"));
    addQwtnTheme(item("studio.two"));
    addQwtnTheme(item("studio.one", "dark", "新"));
    expect(qwtnLibrary.items.map((entry) => `${entry.manifest.id}:${entry.manifest.name}`).join()).toBe("studio.one:新,studio.two:主题");
    expect(qwtnLibrary.active).toBe(null);
    loadQwtnLibrary();
    expect(qwtnLibrary.items.length).toBe(2);
  });

  it("activating an unknown id is refused; removing the active one clears it", () => {
    addQwtnTheme(item("studio.one"));
    expect(() => activateQwtnTheme("studio.gone")).toThrow("请重新导入此主题。");
    activateQwtnTheme("studio.one");
    expect(stored()).toContain('"active":"studio.one"');
    removeQwtnTheme("studio.one");
    expect(qwtnLibrary.active).toBe(null);
    expect(stored()).toBe('{"items":[],"active":null}');
  });

  it.each([
    ["one bad colour", (items: QwtnPackage[]) => ((items[1]!.theme.colors as Record<string, string>).text = "white")],
    ["an extra key", (items: QwtnPackage[]) => ((items[0]!.manifest as Record<string, unknown>).extra = 1)],
    ["a repeated id", (items: QwtnPackage[]) => (items[1]!.manifest.id = items[0]!.manifest.id)],
    ["31 items", (items: QwtnPackage[]) => items.push(...Array.from({ length: 29 }, (_, i) => item(`studio.more-${i}`)))],
  ])("a stored library with %s reads as empty", (_, spoil) => {
    const items = [item("studio.one"), item("studio.two")];
    spoil(items);
    localStorage.setItem(LOCAL_STORAGE.qwtnLibrary, JSON.stringify({ items, active: "studio.one" }));
    expect(loadQwtnLibrary().items.length).toBe(0);
    expect(qwtnLibrary.active).toBe(null);
  });

  it("another window's change is read again", () => {
    const seen: number[] = [];
    const stop = watchQwtnLibraryStorage(() => seen.push(qwtnLibrary.items.length));
    localStorage.setItem(LOCAL_STORAGE.qwtnLibrary, JSON.stringify({ items: [item("studio.one")], active: null }));
    window.dispatchEvent(new StorageEvent("storage", { key: LOCAL_STORAGE.qwtnLibrary }));
    stop();
    expect(seen.join()).toBe("1");
  });
});

describe("applying an imported theme", () => {
  it("a light theme colours the page only in the light mode, and leaves nothing behind", () => {
    addQwtnTheme(item("studio.paper", "light"));
    activateQwtnTheme("studio.paper");
    applyImportedTheme("color");
    expect(root.dataset.qwtn).toBe(undefined);
    applyImportedTheme("light");
    expect(root.dataset.qwtn).toBe("studio.paper");
    expect(root.style.getPropertyValue("--qw-bg")).toBe("#102010");
    expect(root.style.getPropertyValue("--qw-radius-md")).toBe("10px");
    expect(root.style.getPropertyValue("--qw-shadow")).toBe("0 18px 48px rgb(0 0 0 / 0.4)");
    expect(root.style.getPropertyValue("--qw-shadow-soft")).toBe("0 8px 24px rgb(0 0 0 / 0.2)");
    expect(root.style.getPropertyValue("--qw-theme-card-bg")).toBe("var(--qw-surface-raised)");
    applyImportedTheme("aurora");
    expect(root.dataset.qwtn).toBe(undefined);
    expect(root.getAttribute("style") ?? "").toBe("");
  });

  it("a dark theme applies in the colour mode", () => {
    addQwtnTheme(item("studio.night"));
    activateQwtnTheme("studio.night");
    applyImportedTheme("color");
    expect(root.dataset.qwtn).toBe("studio.night");
    expect(root.style.getPropertyValue("--qw-imported-background")).toContain("color-mix(in srgb, #6b51d8 20%, transparent)");
  });
});
