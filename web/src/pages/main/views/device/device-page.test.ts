import { describe, expect, it } from "vitest";
import { connectionAddress, frequencyLabels, seedLinkAddressText, sourceFormProblem, timeLabels } from "./device-page";

describe("device page rules", () => {
  it.each([
    ["[fe80::1]", 18000, "[fe80::1]:18000"],
    ["fe80::1", 18000, "[fe80::1]:18000"],
    ["station.local", 18000, "station.local:18000"],
    ["192.168.1.10", 1, "192.168.1.10:1"],
  ])("address of %s:%d", (host, port, text) => {
    expect(seedLinkAddressText(host, port)).toBe(text);
  });

  it.each([
    ["[fe80::1]", "18000", null],
    ["station.local", "18000", null],
    ["192.168.001.10", "18000", "host"],
    ["http://station.local", "18000", "host"],
    ["station.local/x", "18000", "host"],
    ["station.local:18000", "18000", "host"],
    ["", "18000", "host"],
    ["a".repeat(256), "18000", "host"],
    ["station.local", "0", "port"],
    ["station.local", "65536", "port"],
    ["station.local", "18.5", "port"],
    ["station.local", "", "port"],
    ["station.local", " 65535 ", null],
  ] as const)("form %s port %s", (host, port, problem) => {
    expect(sourceFormProblem(host, port)).toBe(problem);
  });

  it("picks the bar's address", () => {
    const station = { instanceName: "x", hostName: "fe80::1", ipAddress: "fe80::1", seedlinkPort: 18000, seedlinkReachable: true };
    expect(connectionAddress(station, { host: "fe80::1", port: 18000 })).toBe("[fe80::1]:18000");
    expect(connectionAddress({ ...station, ipAddress: "10.0.0.2" }, null)).toBe("10.0.0.2");
    expect(connectionAddress(null, { host: "station.local", port: 18001 })).toBe("station.local:18001");
    expect(connectionAddress(null, null)).toBeNull();
  });

  it("labels the axes", () => {
    expect(timeLabels(10)).toEqual(["10.0", "7.5", "5.0", "2.5"]);
    expect(frequencyLabels(25)).toEqual(["25.0", "20.0", "15.0", "10.0", "5.0", "0.0"]);
  });
});
