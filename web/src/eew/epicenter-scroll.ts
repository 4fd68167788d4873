// The scrolling of an epicentre heading too long for its box, shared by the
// EEW status card and the lightweight page: the text moves by its overflow
// plus 24 px, over max(5, overflow / 22 + 3) seconds.

const EPICENTER_SCROLL_PADDING_PX = 24;
const EPICENTER_SCROLL_CLASS = "is-scrolling";

interface EpicenterScroll {
  scrolling: boolean;
  // px
  distance: number;
  // seconds, one decimal
  durationSeconds: number;
}

export function epicenterScroll(textWidth: number, boxWidth: number): EpicenterScroll {
  const overflow = Math.max(0, textWidth - boxWidth);
  return {
    scrolling: overflow > 1,
    distance: overflow + EPICENTER_SCROLL_PADDING_PX,
    durationSeconds: Math.round(Math.max(5, overflow / 22 + 3) * 10) / 10,
  };
}

// Measures `text` inside `box` and sets the class and the CSS variables
// "--epicenter-scroll-distance" and "--epicenter-scroll-duration" on `box`.
function applyEpicenterScroll(box: HTMLElement, text: HTMLElement): EpicenterScroll {
  const scroll = epicenterScroll(text.scrollWidth, box.clientWidth);
  box.classList.toggle(EPICENTER_SCROLL_CLASS, scroll.scrolling);
  box.style.setProperty("--epicenter-scroll-distance", `${scroll.distance}px`);
  box.style.setProperty("--epicenter-scroll-duration", `${scroll.durationSeconds.toFixed(1)}s`);
  return scroll;
}

// Keeps the scroll current while the box is resized; returns the stop function.
export function watchEpicenterScroll(box: HTMLElement, text: HTMLElement): () => void {
  applyEpicenterScroll(box, text);
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver(() => applyEpicenterScroll(box, text));
  observer.observe(box);
  observer.observe(text);
  return () => observer.disconnect();
}
