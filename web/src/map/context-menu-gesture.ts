// Tells a right click that asks for the map's context menu from a right-button
// drag (more than 4 px) or a long press (more than 450 ms), which open nothing.
// The decision is taken when the button comes up, so it is the same whether
// the system sends its context-menu event at press or at release.

const MENU_DRAG_TOLERANCE_PX = 4;
const MENU_PRESS_LIMIT_MS = 450;
const RIGHT_BUTTON = 2;

export class ContextMenuGesture {
  private press: { x: number; y: number; at: number; dragged: boolean } | null = null;

  down(button: number, x: number, y: number, at: number): void {
    this.press = button === RIGHT_BUTTON ? { x, y, at, dragged: false } : null;
  }

  move(x: number, y: number): void {
    if (this.press && Math.hypot(x - this.press.x, y - this.press.y) > MENU_DRAG_TOLERANCE_PX) this.press.dragged = true;
  }

  // Where to open the menu, or null.
  up(button: number, x: number, y: number, at: number): { x: number; y: number } | null {
    const press = this.press;
    if (button !== RIGHT_BUTTON || !press) return null;
    this.move(x, y);
    this.press = null;
    if (press.dragged || at - press.at > MENU_PRESS_LIMIT_MS) return null;
    return { x, y };
  }
}

// The menu's corner so that a menu of the given size stays 8 px inside the window.
export function menuPlacement(
  pointer: { x: number; y: number },
  menu: { width: number; height: number },
  viewport: { width: number; height: number },
  margin = 8,
): { left: number; top: number } {
  const clamp = (value: number, size: number, limit: number) => Math.max(margin, Math.min(value, limit - size - margin));
  return { left: clamp(pointer.x, menu.width, viewport.width), top: clamp(pointer.y, menu.height, viewport.height) };
}
