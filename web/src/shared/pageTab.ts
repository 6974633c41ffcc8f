// Tab pressed while nothing has the focus (the focused control went with a page change, a menu
// or a dialog): chromium starts from the page's first or last control; WebKitGTK instead hands
// the focus to the window around the page on Shift+Tab, and every further Shift+Tab goes round
// the window without coming back until a Tab is pressed. The page takes that press itself.

import { tabbablesIn } from "./modalDialog";
import { isTabKey } from "./tabKey";

/** Listens on `doc` from now on; answers the undo. */
export function tabFromNowhere(doc: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isTabKey(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const active = doc.activeElement;
    if (active !== null && active !== doc.body) return;
    // Inert content (the page behind a dialog) is left out, so a dialog's controls come first.
    const controls = tabbablesIn(doc.body);
    const target = event.shiftKey ? controls[controls.length - 1] : controls[0];
    if (!target) return;
    event.preventDefault();
    target.focus();
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
