// Small readers over a parsed XML document that work the same on the
// browser's DOM and on the DOM used in tests: child elements by local name
// (JMA XML mixes several namespaces), trimmed texts and attributes.

export function childElements(element: Element): Element[] {
  const out: Element[] = [];
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1) out.push(node as Element);
  }
  return out;
}

export function nameOf(element: Element): string {
  return element.localName || element.nodeName.replace(/^.*:/, "");
}

export function firstChild(element: Element | null, name: string): Element | null {
  if (!element) return null;
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1 && nameOf(node as Element) === name) return node as Element;
  }
  return null;
}

// The element at a "/"-separated path of local names below `element`.
export function elementAt(element: Element | null, path: string): Element | null {
  let current = element;
  for (const name of path.split("/")) {
    current = firstChild(current, name);
    if (!current) return null;
  }
  return current;
}

export function textOf(element: Element | null): string {
  return (element?.textContent ?? "").trim();
}

export function textAt(element: Element | null, path: string): string {
  return textOf(elementAt(element, path));
}

export function attributeOf(element: Element, name: string): string {
  return (element.getAttribute(name) ?? "").trim();
}

// Every element below `root` with one of `names`, in document order, at most `limit`.
export function descendants(root: Element, names: readonly string[], limit: number): Element[] {
  const out: Element[] = [];
  const walk = (element: Element, depth: number) => {
    if (depth > 64) return;
    for (const child of childElements(element)) {
      if (out.length >= limit) return;
      if (names.includes(nameOf(child))) out.push(child);
      walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return out;
}
