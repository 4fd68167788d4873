// Keeps the main page feeling like an application: no context menu in the
// desktop shell, and no text selection or select-all outside fields and
// elements marked data-allow-selection="true".

import { isDesktopApp } from "@/platform/bridge";

const SELECTABLE = 'input, textarea, [contenteditable=""], [contenteditable="true"], [data-allow-selection="true"]';

function allowsSelection(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return element?.closest(SELECTABLE) != null;
}

export function installInteractionGuard(root: Document = document): () => void {
  const onContextMenu = (event: Event) => {
    if (isDesktopApp()) event.preventDefault();
  };
  const onSelectStart = (event: Event) => {
    if (!allowsSelection(event.target)) event.preventDefault();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const selectAll = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a";
    if (selectAll && !allowsSelection(event.target)) event.preventDefault();
  };
  root.addEventListener("contextmenu", onContextMenu);
  root.addEventListener("selectstart", onSelectStart);
  root.addEventListener("keydown", onKeyDown);
  return () => {
    root.removeEventListener("contextmenu", onContextMenu);
    root.removeEventListener("selectstart", onSelectStart);
    root.removeEventListener("keydown", onKeyDown);
  };
}
