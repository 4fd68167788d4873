import { describe, expect, it } from "vitest";
import { clockSourceLabel } from "./clock-source-labels";
import { sizeToApply } from "./window-size-rules";

const geometry = { current: { width: 1280, height: 800 }, maximum: { width: 1920, height: 1080 } };

describe("window size to apply", () => {
  it.each([
    ["", "", false, { width: 1280, height: 800 }],
    ["1024", "", false, { width: 1024, height: 800 }],
    [" 1920 ", "1080", false, { width: 1920, height: 1080 }],
    ["20000", "", false, null],
    ["1921", "", false, null],
    ["959", "", false, null],
    ["", "599", false, null],
    ["12.5", "", false, null],
    ["-1000", "", false, null],
    ["1e3", "", false, null],
    ["20000", "", true, { width: 20000, height: 800 }],
    ["300", "200", true, { width: 300, height: 200 }],
    ["0", "", true, null],
    ["99999999999999999999", "", true, null],
  ])("width %j height %j unrestricted %s", (width, height, unrestricted, expected) => {
    expect(sizeToApply({ width, height }, geometry, unrestricted)).toEqual(expected);
  });
});

describe("clock source label", () => {
  it.each([
    ["ntp.ntsc.ac.cn", true, "国家授时中心"],
    ["ntp1.aliyun.com:123", true, "阿里云 1"],
    ["ntp.tencent.com", true, "腾讯云 1"],
    ["time.windows.com", true, "Microsoft Time"],
    ["https://api.wolfx.jp/ntp.json", true, "Wolfx HTTPS 备用源"],
    ["127.0.0.1:40123", true, "127.0.0.1:40123"],
    ["ntp.aliyun.com", false, "系统时间（等待网络校时）"],
  ])("%s synchronised %s", (source, synchronized, label) => {
    expect(clockSourceLabel({ source, synchronized })).toBe(label);
  });
});
