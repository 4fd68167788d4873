// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readQwtnBytes, readQwtnPackage } from "./qwtn-package";
import { compareVersions } from "./qwtn-schema";
import { crc32 } from "./zip-layout";

const APP_VERSION = "1.0.12-beta.1";
let folder = "";

beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "qwtn-"));
  execFileSync("python3", [join(__dirname, "testing", "make-qwtn.py"), folder]);
  // A loaded machine can take a while to start Python.
}, 60_000);
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const packageBytes = (name: string) => new Uint8Array(readFileSync(join(folder, `${name}.qwtn`)));
const outcome = (name: string, version = APP_VERSION) =>
  readQwtnBytes(packageBytes(name), version).then(
    (read) => `ok ${read.manifest.id}`,
    (reason: Error) => reason.message,
  );

describe("reading a theme package", () => {
  it.each([
    ["two-json", "ok example.harbour-night"],
    ["stored", "ok example.harbour-night"],
    ["with-png", "ok example.harbour-night"],
    ["with-webp", "ok example.harbour-night"],
    ["comment", "ok example.harbour-night"],
    ["min-beta", "ok example.harbour-night"],
    ["min-beta-build", "ok example.harbour-night"],
    ["light", "ok example.paper-day"],
    ["trailing-byte", "请选择有效的 ZIP 格式 .qwtn 文件。"],
    ["comment-short", "请选择有效的 ZIP 格式 .qwtn 文件。"],
    ["tiny", "请选择有效的 ZIP 格式 .qwtn 文件。"],
    ["one-entry", "主题文件格式无效。"],
    ["four-entries", "主题文件格式无效。"],
    ["both-previews", "主题只能包含清单、配色和一张预览图。"],
    ["stranger-entry", "主题只能包含清单、配色和一张预览图。"],
    ["encrypted", "不支持加密、链接或此压缩方式。"],
    ["bzip2-method", "不支持加密、链接或此压缩方式。"],
    ["symlink", "不支持加密、链接或此压缩方式。"],
    ["manifest-too-big", "主题解压后的大小超出限制。"],
    ["local-crc-differs", "主题文件格式无效。"],
    ["overlapping", "主题文件格式无效。"],
    ["wrong-crc", "主题文件校验失败。"],
    ["inflates-past-size", "主题解压数据超出声明大小。"],
    ["bad-png", "预览图格式无效。"],
    ["not-json", "主题文件格式无效。"],
    ["bad-utf8", "主题文件格式无效。"],
    ["accent", "主题包含不支持的字段。"],
    ["extra-manifest-key", "主题包含不支持的字段。"],
    ["named-colour", "主题颜色必须使用十六进制格式。"],
    ["bad-version", "主题版本格式无效。"],
    ["strong-glow", "主题效果数值超出范围。"],
    ["blank-name", "主题文件格式无效。"],
    ["http-homepage", "主题文件格式无效。"],
    ["min-release", "此主题需要 1.0.12 或更新版本。"],
  ])("%s: %s", async (name, expected) => {
    expect(await outcome(name)).toBe(expected);
  });

  it("keeps the checked manifest and theme in their own key order, and no preview", async () => {
    const read = await readQwtnBytes(packageBytes("with-png"), APP_VERSION);
    expect(Object.keys(read).join()).toBe("manifest,theme");
    expect(JSON.stringify(read.manifest)).toBe(
      '{"schemaVersion":1,"id":"example.harbour-night","name":"港湾夜色","author":"Example Studio","version":"1.2.0","minAppVersion":"1.0.0","description":"A calm dark theme."}',
    );
    expect(read.theme.colors.primary).toBe("#807278");
  });

  it("refuses a file outside 22 bytes to 5 MiB before reading it", async () => {
    const big = new Blob([new Uint8Array(5 * 1024 * 1024 + 1)]);
    await expect(readQwtnPackage(big, APP_VERSION)).rejects.toThrow("主题文件须小于 5 MiB。");
    await expect(readQwtnPackage(new Blob([new Uint8Array(21)]), APP_VERSION)).rejects.toThrow("主题文件须小于 5 MiB。");
  });

  it("a release version is enough for a package that needs the release", async () => {
    expect(await outcome("min-release", "1.0.12")).toBe("ok example.harbour-night");
  });
});

describe("versions", () => {
  it.each([
    ["1.0.12", "1.0.12-beta.1", 1],
    ["1.0.12-beta.1", "1.0.12-beta.1+build.3", 0],
    ["1.0.12-alpha7", "1.0.12-alpha.7", 0],
    ["1.0.12-alpha-7", "1.0.12-alpha.7", 0],
    ["1.0.12-alpha.2", "1.0.12-alpha.10", -1],
    ["1.0.12-alpha", "1.0.12-alpha.1", -1],
    ["1.0.12-1", "1.0.12-alpha", -1],
    ["1.0.12-beta", "1.0.12-alpha.9", 1],
    ["1.10.0", "1.9.9", 1],
    ["2.0.0", "10.0.0", -1],
  ])("%s against %s", (a, b, expected) => {
    expect(Math.sign(compareVersions(a, b))).toBe(expected);
    expect(Math.sign(compareVersions(b, a))).toBe(-expected || 0);
  });
});

it("CRC-32 matches the ZIP check value", () => {
  expect(crc32(new TextEncoder().encode("123456789")).toString(16)).toBe("cbf43926");
});
