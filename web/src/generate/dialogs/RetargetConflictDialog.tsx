// A profile with this target already exists for the room: replace it or keep both.

import type { ConflictDetail } from "../../api/errors";
import { useModalDialog } from "../../shared/modalDialog";
import { retargetConflictView } from "../model/conflicts";

export interface RetargetConflictDialogProps {
  conflict: ConflictDetail;
  onCancel(): void;
  onKeepBoth(): void;
  onReplace(): void;
}

export function RetargetConflictDialog({ conflict, onCancel, onKeepBoth, onReplace }: RetargetConflictDialogProps) {
  const view = retargetConflictView(conflict);
  const panel = useModalDialog(true, { onEscape: onCancel });
  return (
    <div
      className="modal-overlay gen-backdrop"
      data-testid="retarget-dialog-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div
        className="gen-dialog gen-retarget-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={view.title}
        ref={panel}
      >
        <h2 className="gen-dialog-title">{view.title}</h2>
        <p className="gen-dialog-line">{view.body}</p>
        <div className="gen-retarget-panels">
          <div className="gen-retarget-panel">
            <div className="gen-retarget-panel-label">Existing</div>
            <div className="gen-retarget-panel-value">{view.existing}</div>
          </div>
          <div className="gen-retarget-panel gen-retarget-new">
            <div className="gen-retarget-panel-label">New</div>
            <div className="gen-retarget-panel-value gen-accent">{view.incoming}</div>
          </div>
        </div>
        <div className="gen-dialog-actions">
          <button type="button" className="btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="btn-secondary" onClick={onKeepBoth}>
            Keep both
          </button>
          <button type="button" className="btn-primary" onClick={onReplace}>
            Replace
          </button>
        </div>
      </div>
    </div>
  );
}
