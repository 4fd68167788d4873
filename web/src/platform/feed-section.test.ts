import { describe, expect, it } from "vitest";
import { createSectionMonitor, unavailableSection, type DashboardSection } from "./feed-section";

describe("the section monitor", () => {
  it("opens one feed, drops what a closed feed still delivers, and respects its switch", () => {
    const applied: Array<DashboardSection<number>> = [];
    const feeds: Array<{ emit: (section: DashboardSection<number>) => void; closed: boolean }> = [];
    let enabled = false;
    const monitor = createSectionMonitor<DashboardSection<number>>({
      feed: (onSection) => {
        const feed = { emit: onSection, closed: false };
        feeds.push(feed);
        return () => (feed.closed = true);
      },
      apply: (section) => applied.push(section),
      enabled: () => enabled,
    });
    expect(monitor.start()).toBe(false);
    enabled = true;
    expect(monitor.start()).toBe(true);
    expect(monitor.start()).toBe(true);
    expect(feeds).toHaveLength(1);
    feeds[0]!.emit({ ...unavailableSection<number>(), status: "ready", data: 5 });
    monitor.stop();
    expect(feeds[0]!.closed).toBe(true);
    feeds[0]!.emit({ ...unavailableSection<number>(), status: "ready", data: 6 });
    expect(applied.map((section) => section.data)).toEqual([5]);
    expect(monitor.running).toBe(false);
  });
});
