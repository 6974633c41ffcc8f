import { useId, useRef } from "react";
import { useModalDialog } from "./modalDialog";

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
  // The dismissing choice takes the focus as the dialog opens, wherever it stands in the row, so
  // an Enter pressed at once never discards or deletes anything.
  const safe = useRef<HTMLButtonElement | null>(null);
  const panel = useModalDialog(open, { onEscape: () => dismissAction(actions)?.onClick(), initialFocus: safe });
  const safeAction = dismissAction(actions);
  const messageId = useId();

  if (!open) return null;
  return (
    <div
      className="confirm-backdrop"
      data-testid="confirm-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) dismissAction(actions)?.onClick();
      }}
    >
      <div
        className="confirm-panel"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        aria-describedby={messageId}
        ref={panel}
      >
        <h2 className="confirm-title">{title}</h2>
        <p className="confirm-message" id={messageId}>
          {message}
        </p>
        <div className="confirm-actions">
          {actions.map((action, i) => (
            <button
              key={i}
              ref={action === safeAction ? safe : undefined}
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
