// A button with a menu below it; a choice or a press outside closes the menu.

import { useEffect, useRef, useState, type ReactNode } from "react";

export interface DropdownProps {
  label: ReactNode;
  buttonLabel?: string;
  minWidth: number;
  className?: string;
  children(close: () => void): ReactNode;
}

export function Dropdown({ label, buttonLabel, minWidth, className, children }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  return (
    <div className={["target-dropdown", className].filter(Boolean).join(" ")} ref={root}>
      <button
        type="button"
        className="target-dropdown-button"
        aria-label={buttonLabel}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {label} <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="target-dropdown-menu" role="menu" style={{ minWidth }}>
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}
