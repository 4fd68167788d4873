// Stops the page behind a full-screen layer from scrolling: every scroll
// container around the element, and the document itself, is set to
// overflow: hidden until the returned release puts the old values back. The
// scroll positions stay where they were.
export function lockPageScroll(from: Element): () => void {
  const targets = new Set<HTMLElement>();
  for (let element = from.parentElement; element; element = element.parentElement) {
    const style = getComputedStyle(element);
    if (/auto|scroll/.test(`${style.overflowX} ${style.overflowY}`)) targets.add(element);
  }
  targets.add(document.documentElement);
  if (document.body) targets.add(document.body);
  const saved = [...targets].map((element) => [element, element.style.overflow] as const);
  for (const [element] of saved) element.style.overflow = "hidden";
  return () => {
    for (const [element, overflow] of saved) element.style.overflow = overflow;
  };
}
