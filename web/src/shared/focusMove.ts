// Where the focus goes when what held it is replaced: a step change, an edit that ends, a page
// that changes. It lands on something that says where the user is (the new step's heading, the
// edited value) and that thing is scrolled fully into view, clear of the sticky bars (the
// document's scroll padding keeps them out of the way).

import { useEffect, useRef, type RefObject } from "react";

/** Focuses `el` and scrolls it fully into view, as little as that takes. */
export function focusInView(el: HTMLElement): void {
  // A heading that says where the user is takes the focus from a script only.
  if (!el.hasAttribute("tabindex") && el.tabIndex < 0) el.setAttribute("tabindex", "-1");
  el.focus({ preventScroll: true });
  el.scrollIntoView?.({ block: "nearest", inline: "nearest" });
}

const HEADING = "h1, h2, h3, [data-step-heading]";

/** The heading that names what `root` shows: one marked as such, else the first heading. */
export function stepHeadingIn(root: HTMLElement | null): HTMLElement | null {
  if (!root) return null;
  return root.querySelector<HTMLElement>("[data-step-heading]") ?? root.querySelector<HTMLElement>(HEADING);
}

/**
 * Each time `step` changes (never on the first render), the focus moves to the heading inside the
 * element the returned ref is given to; when it holds none, to that element itself.
 */
export function useStepFocus<T extends HTMLElement = HTMLElement>(step: unknown): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  const shown = useRef(step);
  useEffect(() => {
    if (Object.is(shown.current, step)) return;
    shown.current = step;
    const root = ref.current;
    if (!root) return;
    focusInView(stepHeadingIn(root) ?? root);
  }, [step]);
  return ref;
}
