// What every modal dialog of the front end does with the keyboard and with what lies behind it:
// the focus moves in when it opens, Tab and Shift+Tab go round inside it, Escape reaches it
// wherever the focus is, the focus goes back to where it was when it closes, and everything else
// on the page is inert meanwhile. Dialogs can stand on each other (a confirmation over the Target
// Editor): only the topmost one answers the keyboard, and each one lifts only what it made inert.

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { isTabKey } from "./tabKey";

export interface ModalDialogOptions {
  /**
   * Escape anywhere while this dialog is the topmost. Left out, Escape is the dialog's own
   * business (a dialog with a document key handler of its own). An element inside that handles
   * Escape itself stops it or prevents its default, and the dialog does not see it.
   */
  onEscape?: () => void;
  /**
   * What takes the focus on opening: this element, or "dialog" for the dialog itself (a large
   * dialog whose first control lies far from its start); else the first control inside, else the
   * dialog itself.
   */
  initialFocus?: RefObject<HTMLElement | null> | "dialog";
}

const TABBABLE = [
  "a[href]",
  "button",
  "input",
  "select",
  "textarea",
  "summary",
  "[tabindex]",
  "[contenteditable='true']",
].join(",");

/** The controls Tab reaches inside `root`, in document order. */
export function tabbablesIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => {
    if (el.tabIndex < 0) return false;
    if ((el as HTMLButtonElement).disabled) return false;
    if (el instanceof HTMLInputElement && el.type === "hidden") return false;
    if (el.closest("[inert]")) return false;
    // Nothing drawn (hidden, display: none, or inside such a thing) cannot take the focus.
    if (el.hidden || el.closest("[hidden]")) return false;
    return el.getClientRects().length > 0 || !isLaidOut();
  });
}

// jsdom lays nothing out: every element there has no boxes, so boxes say nothing.
const isLaidOut = (): boolean => typeof navigator === "undefined" || !/jsdom/i.test(navigator.userAgent);

// ---- the page behind: inert while any dialog stands over it ----------------------------------

const holds = new Map<Element, number>();
/** Elements that were inert before any dialog touched them: a dialog never lifts those. */
const inertBefore = new Set<Element>();

function hold(el: Element) {
  const n = holds.get(el) ?? 0;
  if (n === 0) {
    if (el.hasAttribute("inert")) inertBefore.add(el);
    else el.setAttribute("inert", "");
  }
  holds.set(el, n + 1);
}

function release(el: Element) {
  const n = holds.get(el) ?? 0;
  if (n > 1) {
    holds.set(el, n - 1);
    return;
  }
  holds.delete(el);
  if (inertBefore.has(el)) inertBefore.delete(el);
  else el.removeAttribute("inert");
}

const IGNORED = new Set(["SCRIPT", "STYLE", "LINK", "META", "TEMPLATE"]);

/** A modal dialog, or something holding one: a dialog opening over this one, never behind it. */
const holdsDialog = (el: Element): boolean => el.matches(MODAL) || el.querySelector(MODAL) !== null;
const MODAL = "[role='dialog'][aria-modal='true']";

/**
 * Makes everything but `dialog` and its ancestors inert: each ancestor's other children, up to the
 * body's. Children added to those ancestors later (a notice bar that appears behind the dialog)
 * are made inert as they arrive, except another dialog: that one stands over this one and makes
 * this one inert in turn. Returns the undo.
 */
function inertAround(dialog: HTMLElement): () => void {
  const held = new Set<Element>();
  const take = (el: Element, keep: Element) => {
    if (el === keep || IGNORED.has(el.tagName) || held.has(el)) return;
    held.add(el);
    hold(el);
  };
  const observers: MutationObserver[] = [];
  for (let child: HTMLElement = dialog; child.parentElement; child = child.parentElement) {
    const parent = child.parentElement;
    const keep = child;
    for (const sibling of Array.from(parent.children)) take(sibling, keep);
    if (typeof MutationObserver === "function") {
      const observer = new MutationObserver((records) => {
        for (const record of records)
          for (const node of Array.from(record.addedNodes))
            if (node instanceof Element && !holdsDialog(node)) take(node, keep);
      });
      observer.observe(parent, { childList: true });
      observers.push(observer);
    }
    if (parent === document.body) break;
  }
  return () => {
    for (const observer of observers) observer.disconnect();
    for (const el of held) release(el);
  };
}

// ---- the stack of open dialogs ---------------------------------------------------------------

interface OpenDialog {
  element: () => HTMLElement | null;
  escape: () => (() => void) | undefined;
}

const stack: OpenDialog[] = [];
const isTop = (entry: OpenDialog): boolean => stack[stack.length - 1] === entry;

/** Whether any modal dialog is open on the page. */
export const anyModalOpen = (): boolean => stack.length > 0;

function focusInto(root: HTMLElement, preferred: HTMLElement | null | undefined) {
  const target = preferred ?? tabbablesIn(root)[0] ?? root;
  if (target === root && !root.hasAttribute("tabindex")) root.setAttribute("tabindex", "-1");
  target.focus();
}

/**
 * The modal behaviour for the dialog element the returned ref is given to (the element with the
 * role "dialog"), while `open` is true.
 */
export function useModalDialog<T extends HTMLElement = HTMLDivElement>(
  open: boolean,
  options: ModalDialogOptions = {},
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });

  useEffect(() => {
    if (!open) return undefined;
    const dialog = ref.current;
    if (!dialog) return undefined;
    // What had the focus: a control, or a drawn one (a band on the Target Editor's chart is SVG).
    const active = document.activeElement;
    const opener = active instanceof HTMLElement || active instanceof SVGElement ? active : null;
    const entry: OpenDialog = { element: () => ref.current, escape: () => latest.current.onEscape };
    stack.push(entry);
    const undoInert = inertAround(dialog);
    // A control inside that took the focus itself (a name field) keeps it.
    if (!dialog.contains(document.activeElement)) {
      const wanted = latest.current.initialFocus;
      focusInto(dialog, wanted === "dialog" ? dialog : wanted?.current);
    }

    const onKey = (event: KeyboardEvent) => {
      if (!isTop(entry)) return;
      const root = entry.element();
      if (!root) return;
      if (event.key === "Escape") {
        const escape = entry.escape();
        if (escape && !event.defaultPrevented) {
          event.preventDefault();
          escape();
        }
        return;
      }
      if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
      const inside = tabbablesIn(root);
      const active = document.activeElement;
      const first = inside[0];
      const last = inside[inside.length - 1];
      if (!first || !last) {
        event.preventDefault();
        focusInto(root, null);
        return;
      }
      const outside = !(active instanceof Node) || !root.contains(active) || active === root;
      if (event.shiftKey ? outside || active === first : outside || active === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    // In the bubbling phase: a control inside that answers Escape (a menu, a field) goes first.
    document.addEventListener("keydown", onKey);

    return () => {
      document.removeEventListener("keydown", onKey);
      const at = stack.indexOf(entry);
      if (at >= 0) stack.splice(at, 1);
      undoInert();
      const focusLeft = !dialog.isConnected || dialog.contains(document.activeElement) || isBodyFocused();
      if (focusLeft && opener?.isConnected && !opener.closest("[inert]")) opener.focus();
    };
  }, [open]);

  return ref;
}

const isBodyFocused = (): boolean => document.activeElement === null || document.activeElement === document.body;
