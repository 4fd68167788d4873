// The intelligence page in Chromium with the fake back end: the empty page,
// a streamed answer from the configured model through the native bridge, the
// local engine's briefing, and the length error keeping the partial text;
// screenshots at the main window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus } from "./settings-fixtures";

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser([], { timezoneId: "Asia/Shanghai" });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const SIZES = [
  [960, 600],
  [1440, 960],
] as const;

const deepseek = { configured: true, tokenLabel: "sk-…9f2c", baseUrl: "https://api.deepseek.com/v1/chat/completions/", model: "deepseek-v4-flash", configurationSupported: true };
const noProvider = { configured: false, tokenLabel: null, baseUrl: null, model: null, configurationSupported: true };

const chunk = (content: string, finish: string | null = null) => `data: ${JSON.stringify({ choices: [{ delta: { content }, finish_reason: finish }] })}\n\n`;
const streamed = (...pieces: string[]) => ({
  value: null,
  channel: {
    key: "channel",
    messages: [{ kind: "headers", status: 200, contentType: "text/event-stream" }, ...pieces.map((data) => ({ kind: "chunk", data })), { kind: "end" }],
    end: true,
  },
});

async function openIntelligence(size: readonly [number, number], commands: FakeAnswers): Promise<{ page: Page; shell: PageFakeBackend; pageErrors: string[] }> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  // Each page starts without a stored conversation (the pages share one storage).
  await watch.page.addInitScript(() => localStorage.removeItem("quorvel.intelligence.context.v1"));
  const base = mainScript({ stationAutoConnectEnabled: false });
  const shell = await installFakeBackend(watch.page, {
    commands: {
      ...base.commands,
      weather_setup_request: { value: openMeteoStatus },
      native_weather_request: { error: "weather not scripted" },
      cancel_local_request: { value: null },
      get_station_metadata: { value: null },
      ...commands,
    },
  });
  await watch.page.goto(`${server.origin}/index.html#/ai`);
  await watch.page.waitForSelector('[data-testid="intelligence-page"]');
  return { page: watch.page, shell, pageErrors: watch.pageErrors };
}

const answers = (page: Page) => page.locator('[data-testid="intelligence-answer"] .markdown-message').allInnerTexts();

describe("the intelligence page", () => {
  it("shows the empty page, then a streamed answer from the configured model", async () => {
    for (const size of SIZES) {
      const { page, shell, pageErrors } = await openIntelligence(size, {
        intelligence_setup_request: { value: deepseek },
        native_intelligence_request: streamed(chunk("今天**不需要**带伞。"), chunk("\n\n- 降水概率低", "stop"), "data: [DONE]\n\n"),
      });
      await expect.poll(() => page.locator('[data-testid="intelligence-empty"]').innerText()).toContain("现在有什么需要注意呢？");
      expect(await page.locator('[data-testid="intelligence-provider"]').innerText()).toBe("等待唤醒");
      await checkNothingCutOff(page, `intelligence-empty-${size[0]}x${size[1]}`);

      await page.fill('[data-testid="intelligence-composer"]', "今天出门要带伞吗？");
      await page.press('[data-testid="intelligence-composer"]', "Enter");
      await expect.poll(() => answers(page)).toEqual(["今天不需要带伞。\n\n降水概率低"]);
      await expect.poll(() => page.locator('[data-testid="intelligence-provider"]').innerText()).toBe("DeepSeek Flash");
      expect(await page.locator('[data-testid="intelligence-answer"] strong').first().innerText()).toBe("不需要");
      expect(await page.locator('[data-testid="intelligence-composer"]').inputValue()).toBe("");

      const sent = (await shell.calls()).filter((call) => call.name === "native_intelligence_request");
      expect(sent.length).toBe(1);
      const body = (sent[0]!.args as { body: { model: string; temperature: number; max_tokens: number; stream: boolean; messages: { role: string; content: string }[] } }).body;
      expect([body.model, body.temperature, body.max_tokens, body.stream]).toEqual(["deepseek-flash", 0.3, 8192, true]);
      expect(body.messages[body.messages.length - 1]!.content).toMatch(/^<quorvel_context>\n[\s\S]*\n<\/quorvel_context>\n\n用户问题：今天出门要带伞吗？$/);
      await checkNothingCutOff(page, `intelligence-answered-${size[0]}x${size[1]}`);
      expect(pageErrors).toEqual([]);
      await page.close();
    }
  });

  it("answers a briefing from the local engine without a configured model", async () => {
    const { page, pageErrors } = await openIntelligence([1440, 960], { intelligence_setup_request: { value: noProvider } });
    await page.click('[data-testid="intelligence-generate"]');
    await expect.poll(async () => (await answers(page)).length).toBe(1);
    const [answer] = await answers(page);
    expect(answer).toContain("【需要优先关注】");
    expect(answer).toContain("灾害信息请以当地官方发布与现场指令为准。");
    // No station is set up, so the briefing says so rather than calling it offline.
    expect(answer).toContain("• 未配置本地台站。");
    expect(answer).not.toContain("离线");
    expect(answer).not.toContain("当前运行的是本地简报引擎");
    expect(await page.locator('[data-testid="intelligence-question"]').innerText()).toContain("请总结当前所有关联信息，并规划未来 24 小时的注意事项。");
    await expect.poll(() => page.locator('[data-testid="intelligence-provider"]').innerText()).toBe("本地简报引擎");
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it("keeps the partial text of an answer cut at the length limit and shows why", async () => {
    const { page, pageErrors } = await openIntelligence([960, 600], {
      intelligence_setup_request: { value: deepseek },
      native_intelligence_request: streamed(chunk("先说结论："), chunk("未来 24 小时", "length")),
    });
    await page.click("text=未来 24 小时最需要注意什么？");
    await expect.poll(() => page.locator('[data-testid="intelligence-error"]').innerText().catch(() => "")).toBe(
      "回答达到长度上限，内容尚未完整，请缩小问题范围或继续提问",
    );
    expect(await answers(page)).toEqual(["先说结论：未来 24 小时"]);
    await checkNothingCutOff(page, "intelligence-length-960x600");
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
