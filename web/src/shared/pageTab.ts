// Tab pressed while nothing has the focus (the focused control went with a page change, a menu
// or a dialog): chromium starts from the page's first or last control; WebKitGTK instead hands
// the focus to the window around the page on Shift+Tab, and every further Shift+Tab goes round
// the window without coming back until a Tab is pressed. The page takes that press itself.

import { anyModalOpen, tabbablesIn } from "./modalDialog";
import { isTabKey } from "./tabKey";

/** Listens on `doc` from now on; answers the undo. */
export function tabFromNowhere(doc: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isTabKey(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const active = doc.activeElement;
    // Inert content (the page behind a dialog) is left out, so a dialog's controls come first.
    const controls = tabbablesIn(doc.body);
    if (active !== null && active !== doc.body) {
      // A heading that took the focus after a step or page change is no control: from one with
      // no control on that side, the key would leave the page the same way.
      if (!(active instanceof HTMLElement) || active.tabIndex >= 0 || anyModalOpen()) return;
      const side = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
      if (controls.some((control) => (active.compareDocumentPosition(control) & side) !== 0)) return;
    }
    const target = event.shiftKey ? controls[controls.length - 1] : controls[0];
    if (!target) return;
    event.preventDefault();
    target.focus();
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
