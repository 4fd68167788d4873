import { describe, expect, it } from "vitest";
import { isValidCoordinate, wrapLongitude } from "./coordinate";

describe("coordinates", () => {
  it.each([
    [190, -170],
    [-190, 170],
    [180, 180],
    [-180, -180],
    [540, 180],
    [12.5, 12.5],
  ])("longitude %d is stored as %d", (given, stored) => {
    expect(wrapLongitude(given)).toBe(stored);
  });

  it.each([
    [{ longitude: 180, latitude: 90 }, true],
    [{ longitude: -180, latitude: -90 }, true],
    [{ longitude: 180.0001, latitude: 0 }, false],
    [{ longitude: 0, latitude: 90.5 }, false],
    [{ longitude: Number.NaN, latitude: 0 }, false],
    [null, false],
  ])("%j is accepted: %s", (value, accepted) => {
    expect(isValidCoordinate(value)).toBe(accepted);
  });
});
