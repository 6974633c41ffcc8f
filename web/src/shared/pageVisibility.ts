// Whether the page's document is shown. A window closed to the tray keeps its page loaded but
// shows nothing, so its polls and animations pause until it is shown again; the native side
// (the tray's own watcher) keeps following the correction meanwhile.

export interface PageVisibility {
  /** True unless the document is hidden. */
  visible(): boolean;
  /** Calls `onChange` with the new state each time the document is hidden or shown. */
  subscribe(onChange: (visible: boolean) => void): () => void;
}

/** The document's own visibility; always visible where there is no document. */
export const documentVisibility: PageVisibility = {
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  subscribe(onChange) {
    if (typeof document === "undefined") return () => undefined;
    const listener = () => onChange(documentVisibility.visible());
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
};

/** The class the root element carries while the document is hidden (styles.css pauses every animation under it). */
export const HIDDEN_PAGE_CLASS = "page-hidden";

/**
 * Marks the root element while the document is hidden, so CSS animations stop drawing (and the
 * compositor stops moving layers) until the page is shown again; returns the undo.
 */
export function pauseAnimationsWhileHidden(
  root: Element = document.documentElement,
  visibility: PageVisibility = documentVisibility,
): () => void {
  const mark = (visible: boolean) => root.classList.toggle(HIDDEN_PAGE_CLASS, !visible);
  mark(visibility.visible());
  const unsubscribe = visibility.subscribe(mark);
  return () => {
    unsubscribe();
    root.classList.remove(HIDDEN_PAGE_CLASS);
  };
}
