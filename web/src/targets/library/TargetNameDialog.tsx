// The dialog that names a target before it is saved, and shows the sidecar's name conflict
// with the resolutions it offered.

import { useEffect, useRef } from "react";
import { PROFILE_NAME_MAX, type ConflictDetail } from "../../api/errors";
import { useModalDialog } from "../../shared/modalDialog";
import type { NameDialogState } from "./useTargetLibrary";

export interface TargetNameDialogProps {
  state: NameDialogState | null;
  domain: string;
  onNameChange(name: string): void;
  onSubmit(resolution?: "new_version" | "replace"): void;
  onCancel(): void;
}

/** The amber conflict text: the sidecar's message, and what "Replace" would delete elsewhere. */
export function conflictText(detail: ConflictDetail, domain: string): string {
  const message = typeof detail.message === "string" ? detail.message : "";
  const existing = detail.existing as { domain?: unknown; name?: unknown } | null | undefined;
  if (existing && typeof existing === "object" && typeof existing.domain === "string" && existing.domain !== domain) {
    return `${message} Replace deletes the ${existing.domain} target “${String(existing.name ?? "")}” from the other flow.`;
  }
  return message;
}

export const offersReplace = (detail: ConflictDetail): boolean =>
  Array.isArray(detail.resolutions) && (detail.resolutions as unknown[]).includes("replace");

export function TargetNameDialog({ state, domain, onNameChange, onSubmit, onCancel }: TargetNameDialogProps) {
  const input = useRef<HTMLInputElement | null>(null);
  const pressedOnBackdrop = useRef(false);
  const open = state !== null;
  const busy = state?.busy === true;
  const panel = useModalDialog(open, { onEscape: () => !busy && onCancel(), initialFocus: input });

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  if (!state) return null;
  const empty = state.name.trim() === "";
  const replace = state.conflict ? offersReplace(state.conflict) : false;

  return (
    <div
      className="target-modal-backdrop"
      data-testid="target-name-backdrop"
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnBackdrop.current && !state.busy) onCancel();
        pressedOnBackdrop.current = false;
      }}
    >
      <div className="target-modal-card" role="dialog" aria-modal="true" aria-label="Name this target" ref={panel}>
        <h2 className="target-modal-title">Name this target</h2>
        <p className="target-modal-text">Saves to your custom targets list — pick it again any time.</p>
        <input
          ref={input}
          className="target-modal-input"
          aria-label="Target name"
          value={state.name}
          maxLength={PROFILE_NAME_MAX}
          placeholder="Target name"
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => onNameChange(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !state.conflict && !empty && !state.busy) {
              e.preventDefault();
              onSubmit();
            } else if (e.key === "Escape" && !state.busy) {
              e.preventDefault();
              e.stopPropagation();
              onCancel();
            }
          }}
        />
        {state.conflict && <p className="target-modal-conflict">{conflictText(state.conflict, domain)}</p>}
        <div className="target-modal-actions">
          <button type="button" className="confirm-btn confirm-btn-ghost" onClick={onCancel} disabled={state.busy}>
            Cancel
          </button>
          {state.conflict ? (
            <>
              <button
                type="button"
                className={`confirm-btn ${replace ? "confirm-btn-secondary" : "confirm-btn-primary"}`}
                disabled={state.busy}
                onClick={() => onSubmit("new_version")}
              >
                Save as new version
              </button>
              {replace && (
                <button
                  type="button"
                  className="confirm-btn confirm-btn-primary"
                  disabled={state.busy}
                  onClick={() => onSubmit("replace")}
                >
                  Replace
                </button>
              )}
            </>
          ) : (
            <button
              type="button"
              className="confirm-btn confirm-btn-primary"
              disabled={empty || state.busy}
              onClick={() => onSubmit()}
            >
              {state.busy ? "Saving…" : "Save"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
