// The intelligence settings section in Chromium: the settings window reads
// and saves the chat-model endpoint through the main page (window relay) and
// the fake back end, and shows and clears the conversation the main page
// keeps; screenshots at the settings window's two sizes.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswers } from "../src/platform/testing/fake-backend-script";
import { checkNothingCutOff, launchBrowser, openPage, type Browser } from "./browser";
import { installFakeBackend, type PageFakeBackend } from "./fake-backend";
import { startPageServer, type PageServer } from "./page-server";
import { mainScript, openMeteoStatus, settingsScript } from "./settings-fixtures";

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

const stored = { configured: true, tokenLabel: "sk-…9f2c", baseUrl: "https://api.deepseek.com", model: "deepseek-flash", configurationSupported: true };

// The conversation an earlier run left in the main page's storage (where the
// page keeps it between runs): two archived conversations and one going on.
const CONVERSATION_KEY = "quorvel.intelligence.context.v1";
function earlierConversation(now: number): string {
  const archive = (id: string, hoursAgo: number) => ({
    id,
    title: "明天要带伞吗",
    summary: "明天午后有阵雨，出门带伞。",
    startedAt: now - (hoursAgo + 6) * 3_600_000,
    archivedAt: now - hoursAgo * 3_600_000,
    messages: [
      { id: 1, role: "user", content: "明天要带伞吗？" },
      { id: 2, role: "assistant", content: "明天午后有阵雨，出门带伞。", model: "deepseek-flash", provider: "deepseek" },
    ],
  });
  return JSON.stringify({
    version: 2,
    updatedAt: now - 60_000,
    conversationStartedAt: now - 600_000,
    draft: "那周末呢",
    messages: [
      { id: 1, role: "user", content: "今晚风大吗？" },
      { id: 2, role: "assistant", content: "今晚偏北风 3 级，不大。", model: "deepseek-flash", provider: "deepseek" },
    ],
    archives: [archive("archive-b", 20), archive("archive-a", 48)],
    pendingPrompt: null,
  });
}

// The main page; `conversation` is what its storage holds when it starts (none by default).
async function openMain(commands: FakeAnswers, conversation: string | null = null): Promise<{ page: Page; shell: PageFakeBackend }> {
  const watch = await openPage(browser, server.origin);
  // The file's pages share one storage: the first start of each main page sets the conversation.
  await watch.page.addInitScript(
    ([key, value]) => {
      if (sessionStorage.getItem("quorvel.test.conversation-seeded")) return;
      sessionStorage.setItem("quorvel.test.conversation-seeded", "1");
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    },
    [CONVERSATION_KEY, conversation] as const,
  );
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
  await watch.page.goto(`${server.origin}/index.html#/`);
  await watch.page.waitForSelector(".app-shell-frame");
  return { page: watch.page, shell };
}

async function openSettings(size: readonly [number, number]): Promise<{ page: Page; pageErrors: string[] }> {
  const watch = await openPage(browser, server.origin);
  await watch.page.setViewportSize({ width: size[0], height: size[1] });
  await installFakeBackend(watch.page, settingsScript());
  await watch.page.goto(`${server.origin}/settings.html#/settings?section=intelligence`);
  await watch.page.waitForSelector('[data-panel="intelligence"]');
  return { page: watch.page, pageErrors: watch.pageErrors };
}

const contextStatus = (page: Page) => page.locator('[data-testid="context-status"]').innerText().catch(() => null);
const clearButton = (page: Page) => page.locator('[data-testid="clear-context"]');

const setupCalls = async (shell: PageFakeBackend) =>
  (await shell.calls()).filter((call) => call.name === "intelligence_setup_request").map((call) => JSON.stringify(call.args));

describe("the intelligence settings section", () => {
  it("shows the stored endpoint and an earlier run's conversation at both window sizes", async () => {
    const main = await openMain({ intelligence_setup_request: { value: stored } }, earlierConversation(Date.now()));
    for (const size of [
      [780, 500],
      [1180, 820],
    ] as const) {
      const settings = await openSettings(size);
      const { page } = settings;
      await expect.poll(() => page.locator('input[name="api-token"]').getAttribute("placeholder")).toBe("已保存 sk-…9f2c；留空则保持不变");
      expect(await page.locator('input[name="base-url"]').inputValue()).toBe("https://api.deepseek.com");
      await expect.poll(() => contextStatus(page)).toBe("当前有 2 条归纳记录，以及正在进行的会话。");
      expect(await clearButton(page).innerText()).toBe("一键清空上下文");
      await checkNothingCutOff(page, `intelligence-settings-${size[0]}x${size[1]}`);
      expect(settings.pageErrors).toEqual([]);
      await page.close();
    }
    await main.page.close();
  });

  it("clears an earlier run's conversation before /ai was opened: the first press arms, a section change disarms, the second press clears", async () => {
    const main = await openMain({ intelligence_setup_request: { value: stored } }, earlierConversation(Date.now()));
    const { page, pageErrors } = await openSettings([1180, 820]);
    await expect.poll(() => contextStatus(page)).toBe("当前有 2 条归纳记录，以及正在进行的会话。");
    await clearButton(page).click();
    expect(await clearButton(page).innerText()).toBe("确认清空");
    await page.getByRole("link", { name: "辅助与性能" }).click();
    await page.waitForSelector('.settings-view[data-section="accessibility-performance"]');
    await page.getByRole("link", { name: "雀维智能" }).click();
    await expect.poll(() => contextStatus(page)).toBe("当前有 2 条归纳记录，以及正在进行的会话。");
    expect(await clearButton(page).innerText()).toBe("一键清空上下文");

    await clearButton(page).click();
    await clearButton(page).click();
    await expect.poll(() => contextStatus(page)).toBe("本地上下文已清空。");
    expect(await clearButton(page).innerText()).toBe("一键清空上下文");
    expect(await clearButton(page).isDisabled()).toBe(true);
    // Back in the section later, nothing is stored.
    await page.getByRole("link", { name: "辅助与性能" }).click();
    await page.waitForSelector('.settings-view[data-section="accessibility-performance"]');
    await page.getByRole("link", { name: "雀维智能" }).click();
    await expect.poll(() => contextStatus(page)).toBe("当前没有已保存的上下文。");
    expect(await clearButton(page).isDisabled()).toBe(true);

    // The main page's intelligence page opens empty, with an empty archive and draft.
    await main.page.click('[data-nav="/ai"]');
    await main.page.waitForSelector('[data-testid="intelligence-empty"]');
    expect(await main.page.locator('[data-testid="intelligence-question"]').count()).toBe(0);
    expect(await main.page.locator(".ai-archive-count").innerText()).toBe("0");
    expect(await main.page.locator('[data-testid="intelligence-composer"]').inputValue()).toBe("");
    expect(await main.page.evaluate((key) => localStorage.getItem(key), CONVERSATION_KEY)).toBeNull();
    expect(pageErrors).toEqual([]);
    await page.close();
    await main.page.close();
  });

  it("cannot clear while an answer is being written", async () => {
    const held = { value: null, channel: { key: "channel", messages: [{ kind: "headers", status: 200, contentType: "text/event-stream" }], end: false } };
    const main = await openMain({ intelligence_setup_request: { value: stored }, native_intelligence_request: held });
    const { page } = await openSettings([1180, 820]);
    await expect.poll(() => contextStatus(page)).toBe("当前没有已保存的上下文。");
    expect(await clearButton(page).isDisabled()).toBe(true);
    await main.page.click('[data-nav="/ai"]');
    await main.page.fill('[data-testid="intelligence-composer"]', "今晚风大吗？");
    await main.page.press('[data-testid="intelligence-composer"]', "Enter");
    await expect.poll(() => contextStatus(page)).toBe("雀维智能正在生成回复，完成后才可清空。");
    expect(await clearButton(page).isDisabled()).toBe(true);
    await page.close();
    await main.page.close();
  });

  it("refuses plain http to another host and saves a local address without touching the token", async () => {
    const main = await openMain({ intelligence_setup_request: { value: stored } });
    const { page } = await openSettings([1180, 820]);
    await expect.poll(async () => (await setupCalls(main.shell)).length).toBe(1);
    await page.fill('input[name="base-url"]', "http://example.com");
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(() => page.textContent('[data-testid="intelligence-message"]').catch(() => null)).toBe("远程模型接口必须使用 HTTPS。");
    expect(await setupCalls(main.shell)).toHaveLength(1);
    await page.fill('input[name="base-url"]', "http://localhost:8080/v1");
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(() => page.textContent('[data-testid="intelligence-message"]').catch(() => null)).toBe("配置已保存，下次提问时生效。");
    expect(await setupCalls(main.shell)).toEqual(['{"input":null}', '{"input":{"baseUrl":"http://localhost:8080/v1","model":"deepseek-flash"}}']);
    await page.getByRole("button", { name: "清除 Token" }).click();
    await page.getByRole("button", { name: "保存配置" }).click();
    await expect.poll(async () => (await setupCalls(main.shell)).at(-1)).toBe('{"input":{"apiToken":null,"baseUrl":"http://localhost:8080/v1","model":"deepseek-flash"}}');
    await page.close();
    await main.page.close();
  });
});
