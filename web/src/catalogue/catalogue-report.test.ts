import { expect, it } from "vitest";
import { isoMs, readTime } from "./catalogue-report";

// The time readers give Date's own answers, on the readers' usual form and off it.
it("writes numeric times as Date does", () => {
  let seed = 5;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const values = [0, 1, 999, 951_782_400_000, 1_709_251_199_999, 253_402_300_799_999, 253_402_300_800_000, -1, -62_198_755_200_000, 1.5, -0.5, 8.64e15];
  for (let i = 0; i < 5_000; i += 1) values.push(Math.floor(random() * 253_402_300_800_000));
  for (const value of values) expect([value, readTime(value)]).toEqual([value, new Date(value).toISOString()]);
  expect([Number.NaN, Infinity, 8.65e15, 1e300].map((value) => readTime(value))).toEqual([null, null, null, null]);
});

it("reads ISO times as Date.parse does", () => {
  const texts = [
    "2024-01-01T03:00:00.000Z", "2024-02-29T23:59:59.999Z", "2023-02-29T00:00:00.000Z", "2024-04-31T00:00:00.000Z", "2024-13-01T00:00:00.000Z",
    "2024-00-10T00:00:00.000Z", "2024-01-00T00:00:00.000Z", "2024-01-01T24:00:00.000Z", "2024-01-01T23:60:00.000Z", "2024-01-01T23:00:60.000Z",
    "0999-12-31T23:59:59.999Z", "0050-06-01T00:00:00.000Z", "1000-01-01T00:00:00.000Z", "1900-02-29T00:00:00.000Z", "2000-02-29T12:00:00.000Z",
    "2024-01-01t03:00:00.000z", "2024-01-01T03:00:00.000+", "2024-01-01T03:00:0x.000Z", "2024-01-01T03:00:00,000Z", "+02024-01-01T03:00:00.000",
    "2024-01-01T03:00:00Z", "2024-01-01T03:00:00.000+09:00", "2024-01-01", "", "not a time", "２０２４-01-01T03:00:00.000Z", "2024-01-01T03:00:00.0-0Z",
  ];
  let seed = 9;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (let i = 0; i < 5_000; i += 1) texts.push(new Date(Math.floor(random() * 253_402_300_800_000) - 30_000_000_000_000).toISOString());
  for (const text of texts) expect([text, isoMs(text)]).toEqual([text, Date.parse(text)]);
});
