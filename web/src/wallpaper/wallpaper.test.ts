// @vitest-environment node
// (the Node environment: its Blob survives IndexedDB's structured clone)
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, removeFakeBackend } from "@/platform/testing/fake-backend";
import { readCustomWallpaper, saveCustomWallpaper } from "./custom-wallpaper-db";
import {
  createDesktopTracker,
  desktopLabel,
  importWallpaper,
  loadWallpaper,
  resetWallpaper,
  sceneEffectsOf,
  wallpaper,
} from "./wallpaper";

function clearDatabase(): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase("quorvel-custom-wallpaper");
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

beforeEach(async () => {
  resetWallpaper();
  await clearDatabase();
});
afterEach(() => {
  resetWallpaper();
  removeFakeBackend();
});

const file = (type: string, name: string) => new File([new Uint8Array([1, 2, 3])], name, { type });

describe("the stored wallpaper", () => {
  it("none stored: no picture and the label says so", async () => {
    await loadWallpaper("media");
    expect(wallpaper.url).toBe(null);
    expect(JSON.stringify(wallpaper.sourceLabel)).toBe('{"key":"localService.wallpaperNoImport"}');
  });

  it("an imported video is stored, loaded as a dynamic object URL and labelled with its name", async () => {
    await importWallpaper(file("video/mp4", "海浪.mp4"));
    expect(wallpaper.url?.startsWith("blob:")).toBe(true);
    expect(wallpaper.kind).toBe("video");
    expect(wallpaper.dynamic).toBe(true);
    expect(JSON.stringify(wallpaper.sourceLabel)).toBe('{"key":"localService.wallpaperLocal","name":"海浪.mp4"}');
    expect((await readCustomWallpaper())?.kind).toBe("video");
  });

  it("a PDF is refused and the stored wallpaper stays", async () => {
    await importWallpaper(file("image/png", "sky.png"));
    await expect(importWallpaper(file("application/pdf", "notes.pdf"))).rejects.toThrow("请选择图像或视频文件。");
    const stored = await readCustomWallpaper();
    expect(`${stored?.name} ${stored?.kind}`).toBe("sky.png image");
  });

  it("a record that is not a wallpaper reads as none", async () => {
    await saveCustomWallpaper({ blob: "text" as unknown as Blob, kind: "image", name: "x" });
    expect(await readCustomWallpaper()).toBe(null);
  });
});

describe("the desktop wallpaper", () => {
  it("outside the desktop shell it fails with its text and clears the picture", async () => {
    await expect(loadWallpaper("desktop")).rejects.toThrow("桌面壁纸只能在 Windows 客户端中读取。");
    expect(wallpaper.error).toBe("桌面壁纸只能在 Windows 客户端中读取。");
    expect(wallpaper.url).toBe(null);
    expect(wallpaper.loading).toBe(false);
  });

  it("no answer: nothing detected", async () => {
    installFakeBackend({ commands: { get_desktop_wallpaper: { value: null } } });
    await expect(loadWallpaper("desktop")).rejects.toThrow("没有检测到 Windows 或 Wallpaper Engine 当前壁纸。");
  });

  it("a scene keeps its effects and reads the identity", async () => {
    const effect = (kind: string) => ({ kind, mask: "data:image/png;base64,AA==", speed: 1, strength: null, direction: 0, scale: 20 });
    const backend = installFakeBackend({
      commands: {
        get_desktop_wallpaper: {
          value: {
            kind: "scene",
            path: "data:image/png;base64,AAAA",
            source: "wallpaper-engine-scene",
            dynamic: true,
            scene: { effects: Array.from({ length: 8 }, (_, i) => effect(i % 2 ? "shake" : "waterwaves")) },
          },
        },
        get_desktop_wallpaper_identity: { value: "wallpaper-engine:C:\\scene:10:20" },
      },
    });
    await loadWallpaper("desktop");
    expect(wallpaper.url).toBe("data:image/png;base64,AAAA");
    expect(`${wallpaper.kind} ${wallpaper.dynamic} ${wallpaper.sceneEffects.length}`).toBe("scene true 8");
    expect(JSON.stringify(wallpaper.sourceLabel)).toBe('{"key":"localService.wallpaperScene"}');
    expect(backend.callsOf("get_desktop_wallpaper_identity").length).toBe(1);
  });

  it("reads the identity before the wallpaper, so a change in between is not taken for the shown one", async () => {
    const backend = installFakeBackend({
      commands: {
        get_desktop_wallpaper: { value: { kind: "image", path: "data:image/png;base64,AAAA", source: "windows", dynamic: false } },
        get_desktop_wallpaper_identity: { value: "windows:a" },
      },
    });
    await loadWallpaper("desktop");
    const order = backend.calls.map((call) => call.name).filter((name) => name.startsWith("get_desktop_wallpaper"));
    expect(order.join(" ")).toBe("get_desktop_wallpaper_identity get_desktop_wallpaper");
  });

  it.each([
    ["wallpaper-engine-scene", "localService.wallpaperScene"],
    ["wallpaper-engine-preview", "localService.wallpaperPreview"],
    ["wallpaper-engine", "localService.wallpaperDynamic"],
    ["windows", "localService.wallpaperWindows"],
  ])("source %s is labelled %s", (source, key) => {
    expect(desktopLabel(source).key).toBe(key);
  });

  it("effects keep their order; a number that is not finite reads as none", () => {
    const effects = sceneEffectsOf({ effects: [{ kind: "shake", mask: "m", speed: Infinity }, { kind: 3 }, { kind: "foliagesway", mask: "m" }] });
    expect(JSON.stringify(effects)).toBe(
      '[{"kind":"shake","mask":"m","speed":null,"strength":null,"direction":null,"scale":null},{"kind":"foliagesway","mask":"m","speed":null,"strength":null,"direction":null,"scale":null}]',
    );
  });
});

describe("desktop tracking", () => {
  function tracker(identities: (string | null)[], visible = () => true) {
    let known: string | null = null;
    const log: string[] = [];
    const tick = createDesktopTracker({
      readIdentity: async () => {
        const identity = identities.shift() ?? null;
        log.push(`read ${identity}`);
        return identity;
      },
      reload: async () => {
        log.push("reload");
      },
      visible,
      desktop: () => true,
      known: () => known,
      remember: (identity) => {
        known = identity;
      },
    });
    return { tick, log };
  }

  it("reloads only when a known identity changes", async () => {
    const { tick, log } = tracker(["a", "a", "b", null, "b", "c"]);
    for (let i = 0; i < 6; i += 1) await tick();
    expect(log.join(", ")).toBe("read a, read a, read b, reload, read null, read b, read c, reload");
  });

  it("reads nothing while the page is hidden", async () => {
    let shown = false;
    const { tick, log } = tracker(["a", "b"], () => shown);
    expect(await tick()).toBe(false);
    expect(await tick()).toBe(false);
    shown = true;
    expect(await tick()).toBe(true);
    expect(log.join(", ")).toBe("read a");
  });

  it("skips a tick while a read runs", async () => {
    let finish: (identity: string) => void = () => {};
    const tick = createDesktopTracker({
      readIdentity: () => new Promise((resolve) => (finish = resolve)),
      reload: async () => {},
      visible: () => true,
      desktop: () => true,
      known: () => null,
      remember: () => {},
    });
    const first = tick();
    expect(await tick()).toBe(false);
    finish("a");
    expect(await first).toBe(true);
  });
});
