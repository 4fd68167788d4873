// The Wenchuan alignment editor and the scene's panel in Chromium, on the
// synthetic Wenchuan package read through the real package reader: station
// search and facts, the record and model menus, the travel-time messages,
// moving the pick by keys and the window by wheel and buttons, saving and
// undoing a pick, a failed waveform read, the 181-point P circle; the panel's
// counts and traces. Screenshots at 960×600 and 1440×960.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { findCutOffText, saveScreenshot, type PageWatch } from "./browser";
import { EVENT_BUDGET_MS } from "./budget";
import { useHarnessSuite } from "./harness/harness-suite";

const POLL = { timeout: EVENT_BUDGET_MS };
const SIZES = [
  { width: 960, height: 600 },
  { width: 1440, height: 960 },
];
const STORAGE_KEY = "quorvel-wenchuan-manual-alignments-v1";

interface WenchuanHarness {
  mountEditor(failRecord?: string): Promise<void>;
  mountPanel(seconds: number): Promise<void>;
}
type WithHarness = typeof globalThis & { __wenchuan: WenchuanHarness };

const suite = useHarnessSuite("wenchuan-harness");

const openHarness = (size: { width: number; height: number }): Promise<PageWatch> => suite.open({ size });

const text = (page: Page, test: string) => page.locator(`[data-test="${test}"]`).textContent();
const pickValue = (page: Page) => page.locator('[data-test="pick-field"]').inputValue();
const loaded = (page: Page) => page.locator(".wenchuan-editor__muted", { hasText: "正在读取波形…" }).count();

// Text cut off anywhere in the dialog, at every scroll position of the dialog.
async function dialogCutOff(page: Page): Promise<string[]> {
  const dialog = page.locator(".wenchuan-editor");
  const steps = await dialog.evaluate((element) => Math.max(1, Math.ceil(element.scrollHeight / Math.max(1, element.clientHeight - 40))));
  let stillCut: string[] | null = null;
  for (let step = 0; step < steps; step += 1) {
    await dialog.evaluate((element, at) => (element.scrollTop = at * (element.clientHeight - 40)), step);
    const problems = await findCutOffText(page, true);
    stillCut = stillCut === null ? problems : stillCut.filter((problem) => problems.includes(problem));
  }
  await dialog.evaluate((element) => (element.scrollTop = 0));
  return stillCut ?? [];
}

describe("the Wenchuan alignment editor", () => {
  for (const size of SIZES) {
    const name = `${size.width}x${size.height}`;

    it(`finds a station, moves and saves its pick, and undoes it (${name})`, async () => {
      const { page, pageErrors } = await openHarness(size);
      await page.evaluate(() => (globalThis as WithHarness).__wenchuan.mountEditor());
      await page.waitForSelector('[data-test="wenchuan-editor"]');

      // The first station allowed for alignment: coarse coordinates, 10 s to P.
      expect(await text(page, "quality")).toBe("原目录粗坐标");
      expect(await text(page, "travel")).toMatch(/^理论 P 首至：震发后 10\.00 s · .+ · P$/);

      await page.locator('[data-test="station-search"]').fill("b07");
      await expect.poll(() => text(page, "quality"), POLL).toBe("后期同站候选 · 2008 站址未确认");
      expect(await page.locator('[data-test="station-notes"] li').allTextContents()).toEqual(["坐标取自后期台站表"]);
      expect(await page.locator('[data-test="component-menu"] option').allTextContents()).toEqual(["UD · rec-7-ud.txt · 初审通过", "EW · rec-7-ew.txt · 待审核"]);
      expect(await page.locator('[data-test="model-menu"]').inputValue()).toBe("iasp91");
      expect(await text(page, "travel")).toMatch(/^理论 P 首至：震发后 20\.00 s · .+ · Pn$/);
      await page.locator('[data-test="model-menu"]').selectOption("ak135");
      await expect.poll(() => text(page, "travel"), POLL).toBe("模型没有给出有效的 P 首至。");
      await page.locator('[data-test="model-menu"]').selectOption("iasp91");

      // The automatic candidate, then one sample and ten samples on (dt 0.005 s).
      await expect.poll(() => loaded(page), POLL).toBe(0);
      expect(await pickValue(page)).toBe("8.000");
      await page.locator('[data-test="waveform-canvas"]').focus();
      await page.keyboard.press("ArrowRight");
      expect(await pickValue(page)).toBe("8.005");
      await page.keyboard.press("Shift+ArrowRight");
      expect(await pickValue(page)).toBe("8.055");
      await page.keyboard.press("ArrowLeft");
      expect(await pickValue(page)).toBe("8.050");

      // The window: 40 s, the wheel out ×1.25, then halved.
      expect(await text(page, "window")).toBe("窗口 40 s");
      await page.locator('[data-test="waveform-canvas"]').hover();
      await page.mouse.wheel(0, 100);
      await expect.poll(() => text(page, "window"), POLL).toBe("窗口 50 s");
      await page.locator('[data-test="zoom-in"]').click();
      expect(await text(page, "window")).toBe("窗口 25 s");

      // The P circle of 181 points, moved to this station's first P.
      await page.locator('[data-test="circle-to-station"]').click();
      const circle = await page.locator('[data-test="p-circle"]').getAttribute("d");
      expect(circle!.split(/[ML]/).filter(Boolean)).toHaveLength(181);

      // Saving needs a reason.
      expect(await page.locator('[data-test="save"]').isDisabled()).toBe(true);
      await page.locator('[data-test="reason"]').fill("P 初动清晰，与理论走时一致");
      await page.locator('[data-test="save"]').click();
      await expect.poll(() => text(page, "editor-message"), POLL).toBe("已保存。点击“应用并从头重播”后进入场景。");
      const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), STORAGE_KEY);
      expect([stored.version, stored.manifestSha256, stored.alignments.length, stored.alignments[0].stationId, stored.alignments[0].pickSeconds]).toEqual([
        1,
        "fixture-scene-v2",
        1,
        "st-7",
        8.05,
      ]);

      await saveScreenshot(page, `wenchuan-editor-${name}`);
      expect(await dialogCutOff(page)).toEqual([]);

      // A station in conflict cannot be aligned.
      await page.locator('[data-test="station-search"]').fill("C03");
      await expect.poll(() => text(page, "travel"), POLL).toBe("坐标或身份尚未满足计算条件，请先审核坐标资料。");
      expect(await text(page, "quality")).toBe("身份／坐标冲突，暂不能接入");
      expect(await page.locator('[data-test="save"]').isDisabled()).toBe(true);
      await saveScreenshot(page, `wenchuan-editor-conflict-${name}`);

      await page.locator('[data-test="station-search"]').fill("合成乙");
      await expect.poll(() => page.locator('[data-test="undo"]').isDisabled(), POLL).toBe(false);
      await page.locator('[data-test="undo"]').click();
      await expect.poll(() => text(page, "editor-message"), POLL).toBe("已撤销此台的手动覆盖，重播后恢复审核基线。");
      expect(await page.evaluate((key) => JSON.parse(localStorage.getItem(key)!).alignments.length, STORAGE_KEY)).toBe(0);
      expect(pageErrors).toEqual([]);
    });

    it(`shows a failed waveform read and keeps the pick (${name})`, async () => {
      const { page, pageErrors } = await openHarness(size);
      await page.evaluate(() => (globalThis as WithHarness).__wenchuan.mountEditor("rec-7-ud"));
      await page.locator('[data-test="station-search"]').fill("B07");
      await expect.poll(() => text(page, "editor-error"), POLL).toBe("波形校验失败");
      expect(await pickValue(page)).toBe("8.000");
      await page.locator('[data-test="reason"]').fill("依据");
      expect(await page.locator('[data-test="save"]').isDisabled()).toBe(true);
      expect(pageErrors).toEqual([]);
    });

    it(`shows the scene panel's counts and the chosen station's envelopes (${name})`, async () => {
      const { page, pageErrors } = await openHarness(size);
      await page.evaluate(() => (globalThis as WithHarness).__wenchuan.mountPanel(12));
      await page.waitForSelector('[data-test="wenchuan-panel"]');
      expect(await text(page, "wenchuan-state")).toBe("伪实时 · 1 倍速");
      expect(await text(page, "wenchuan-counts")).toBe("目录 2 台 · 已对齐 1 台");
      expect(await page.locator('[data-test="wenchuan-station"]').inputValue()).toBe("wenchuan:99");
      expect(await page.locator('[data-test="wenchuan-traces"] svg path').count()).toBe(1);
      expect(await text(page, "wenchuan-scale")).toBe("±40.0 gal · 原始加速度 100 ms 极值包络");
      await page.locator('[data-test="wenchuan-sound-check"] summary').click();
      expect(await page.locator('[data-test="sound-menu"] option').allTextContents()).toEqual([
        "微弱震动",
        "震动检测",
        "强震动检测",
        "PGA 一级",
        "PGA 二级",
        "台站上升 Z1",
        "台站上升 Z2",
        "台站上升 Z3",
        "台站上升 Z4",
        "台站上升 Z5",
        "台站上升 Z6",
        "HYP 初报",
        "EEW 预报",
        "EEW 警报",
        "更新报",
        "最终报",
        "取消报",
        "地震情报",
      ]);
      await page.locator('[data-test="wenchuan-pause"]').click();
      await expect.poll(() => text(page, "wenchuan-state"), POLL).toBe("伪实时 · 已暂停");
      await saveScreenshot(page, `wenchuan-panel-${name}`);
      expect(await findCutOffText(page, true)).toEqual([]);
      expect(pageErrors).toEqual([]);
    });
  }
});
