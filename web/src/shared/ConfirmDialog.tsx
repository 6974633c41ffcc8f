import { useEffect, useRef } from "react";

export type ConfirmVariant = "primary" | "secondary" | "ghost" | "danger";

export interface ConfirmAction {
  label: string;
  variant: ConfirmVariant;
  onClick(): void;
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  actions: ConfirmAction[];
}

/** The action Escape and a backdrop click run: the first "ghost", else the first. */
export function dismissAction(actions: ConfirmAction[]): ConfirmAction | undefined {
  return actions.find((a) => a.variant === "ghost") ?? actions[0];
}

export function ConfirmDialog({ open, title, message, actions }: ConfirmDialogProps) {
  const panel = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (!open) return undefined;
    panel.current?.querySelector("button")?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") dismissAction(actions)?.onClick();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, actions]);

  if (!open) return null;
  return (
    <div
      className="confirm-backdrop"
      data-testid="confirm-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) dismissAction(actions)?.onClick();
      }}
    >
      <div className="confirm-panel" role="dialog" aria-modal="true" aria-label={title} ref={panel}>
        <h2 className="confirm-title">{title}</h2>
        <p className="confirm-message">{message}</p>
        <div className="confirm-actions">
          {actions.map((action, i) => (
            <button
              key={i}
              type="button"
              className={`confirm-btn confirm-btn-${action.variant}`}
              onClick={action.onClick}
            >
              {action.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
