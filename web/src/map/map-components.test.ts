import { mount } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { ContextMenuGesture, menuPlacement } from "./context-menu-gesture";
import StationColorLegend from "./StationColorLegend.vue";
import StationColorMenu from "./StationColorMenu.vue";
import { legendPosition, maximumLabel } from "./station-legend";

describe("context menu gesture", () => {
  it("opens on a short right click only", () => {
    const table = [
      [[100, 100, 0], [102, 103, 200], { x: 102, y: 103 }],
      [[100, 100, 0], [105, 100, 200], null],
      [[100, 100, 0], [100, 100, 451], null],
    ] as const;
    for (const [[x, y, at], [upX, upY, upAt], opened] of table) {
      const gesture = new ContextMenuGesture();
      gesture.down(2, x, y, at);
      expect(gesture.up(2, upX, upY, upAt)).toEqual(opened);
    }
    const dragged = new ContextMenuGesture();
    dragged.down(2, 0, 0, 0);
    dragged.move(10, 0);
    expect(dragged.up(2, 0, 0, 100)).toBeNull();
    const left = new ContextMenuGesture();
    left.down(0, 0, 0, 0);
    expect(left.up(2, 0, 0, 10)).toBeNull();
  });

  it("keeps the menu 8 px inside the window", () => {
    expect(menuPlacement({ x: 790, y: 590 }, { width: 180, height: 200 }, { width: 800, height: 600 })).toEqual({ left: 612, top: 392 });
    expect(menuPlacement({ x: 2, y: 3 }, { width: 180, height: 200 }, { width: 800, height: 600 })).toEqual({ left: 8, top: 8 });
  });
});

describe("station colour legend", () => {
  it("places ticks and the maximum by mode", () => {
    expect([legendPosition("intensity", 2), legendPosition("macroseismic-intensity", 6), legendPosition("pga", 10)]).toEqual([0.5, 0.5, 0.6]);
    expect([maximumLabel("pga", 3.456), maximumLabel("pga", 12.34), maximumLabel("intensity", 4.56)]).toEqual([
      "当前最大值: 3.46 gal",
      "当前最大值: 12.3 gal",
      "当前最大值: 4.6",
    ]);
    const legend = mount(StationColorLegend, { props: { mode: "pga", maximum: 3.456 } });
    expect(legend.findAll("li").map((item) => item.text())).toEqual(["1000", "100", "10", "1", "0.1", "0.01"]);
    expect(legend.text()).toContain("当前最大值: 3.46 gal");
  });
});

describe("station colour menu", () => {
  const open = (saveDefaultView: () => Promise<void>) =>
    mount(StationColorMenu, {
      attachTo: document.body,
      props: { position: { x: 10, y: 10 }, colorMode: "pga", paused: false, focusFollowEnabled: true, saveDefaultView },
    });

  it("moves focus with the keys and closes on Escape", async () => {
    const menu = open(async () => undefined);
    await nextTick();
    await nextTick();
    const items = menu.findAll("[role^=menuitem]");
    expect(items.map((item) => item.text())).toEqual(["暂停更新", "将当前视角设为默认", "计测震度", "计测烈度", "PGA（加速度）", "自动视角跟随"]);
    expect(document.activeElement).toBe(items[0]!.element);
    await menu.trigger("keydown", { key: "End" });
    expect(document.activeElement).toBe(items[5]!.element);
    await menu.trigger("keydown", { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[0]!.element);
    expect(items[4]!.attributes("aria-checked")).toBe("true");
    await menu.trigger("keydown", { key: "Escape" });
    expect(menu.emitted("close")).toHaveLength(1);
    menu.unmount();
  });

  it("shows the failure when the default view cannot be saved", async () => {
    const menu = open(async () => {
      throw new Error("disk full");
    });
    await nextTick();
    await menu.findAll("[role=menuitem]")[1]!.trigger("click");
    await new Promise((settled) => setTimeout(settled, 0));
    expect(menu.find("[role=alert]").text()).toBe("保存失败，请重试");
    expect(menu.emitted("close")).toBeUndefined();
    menu.unmount();
  });
});
