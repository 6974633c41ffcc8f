// A button with a menu below it; a choice or a press outside closes the menu. From the keyboard
// the menu opens on its first item (or the checked one), the arrows move within it, and Escape
// closes it back onto its button without closing the editor around it.

import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { focusFirstItem, moveMenuFocus } from "../../shared/menuKeys";
import { isTabKey } from "../../shared/tabKey";

export interface DropdownProps {
  label: ReactNode;
  /** The button's name, when its label alone would not say what it chooses. */
  buttonLabel?: string;
  minWidth: number;
  className?: string;
  children(close: () => void): ReactNode;
}

export function Dropdown({ label, buttonLabel, minWidth, className, children }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const buttonId = useId();

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  // The focus follows the menu in: onto the checked item when there is one.
  useLayoutEffect(() => {
    if (open) focusFirstItem(menu.current, (items) => items.find((i) => i.dataset.current === "true"));
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  return (
    <div
      className={["target-dropdown", className].filter(Boolean).join(" ")}
      ref={root}
      onKeyDown={(e) => {
        if (!open) return;
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          close(true);
        } else if (isTabKey(e)) {
          // From the button, which stays, the browser's own Tab moves on to the next control;
          // from a menu that is gone it would start over at the dialog's top. Shift+Tab from the
          // menu stops on the button, the control before it.
          if (e.shiftKey && menu.current?.contains(e.target as Node)) e.preventDefault();
          close(true);
        } else if (menu.current?.contains(e.target as Node)) {
          moveMenuFocus(menu.current, e);
        }
      }}
    >
      <button
        ref={button}
        id={buttonId}
        type="button"
        className="target-dropdown-button"
        aria-label={buttonLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (!open && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        {label} <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="target-dropdown-menu" role="menu" aria-labelledby={buttonId} style={{ minWidth }} ref={menu}>
          {children(() => close(true))}
        </div>
      )}
    </div>
  );
}
