// The dialog for an import whose target already exists: replace it (only when the sidecar allows
// and the signatures agree) or import the file as a copy. Importing as a copy leaves the file on
// disk untouched, so it is the highlighted default and takes the focus; Replace, which overwrites
// it, is there to be chosen on purpose.

import { useRef } from "react";
import type { ConflictDetail } from "../../api/errors";
import { useModalDialog } from "../../shared/modalDialog";
import type { ImportMode } from "./useTargetLibrary";

export interface ImportConflictDialogProps {
  detail: ConflictDetail | null;
  onResolve(mode: ImportMode): void;
  onCancel(): void;
}

type Signature = { author?: unknown; author_location?: unknown } | null | undefined;

function signatureLine(sig: Signature): string {
  if (!sig || typeof sig !== "object" || typeof sig.author !== "string") return "(unsigned)";
  const where =
    typeof sig.author_location === "string" && sig.author_location !== "" ? ` · ${sig.author_location}` : "";
  return `★ by ${sig.author}${where}`;
}

export function importConflictTexts(detail: ConflictDetail) {
  const mismatch = detail.code === "signature_mismatch";
  const slug = String(detail.slug ?? "");
  const existing = detail.existing_signature as Signature;
  const incoming = detail.incoming_signature as Signature;
  return {
    title: mismatch ? "Cannot replace — signature mismatch" : "Already on disk",
    text: mismatch
      ? `A target named "${slug}" already exists with a different signature. The trusted file will be kept untouched — import the new file as a copy instead.`
      : `"${slug}" already exists.`,
    signatures: existing || incoming ? { existing: signatureLine(existing), incoming: signatureLine(incoming) } : null,
    copyName: String(detail.suggested_copy_name ?? ""),
    canReplace: detail.code === "exists" && detail.can_overwrite === true,
  };
}

export function ImportConflictDialog({ detail, onResolve, onCancel }: ImportConflictDialogProps) {
  const safe = useRef<HTMLButtonElement | null>(null);
  const panel = useModalDialog(detail !== null, { onEscape: onCancel, initialFocus: safe });
  if (!detail) return null;
  const t = importConflictTexts(detail);
  return (
    <div
      className="target-modal-backdrop target-modal-backdrop-half"
      data-testid="import-conflict-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className="target-modal-card" role="dialog" aria-modal="true" aria-label={t.title} ref={panel}>
        <h2 className="target-modal-title">{t.title}</h2>
        <p className="target-modal-text">{t.text}</p>
        {t.signatures && (
          <div className="target-modal-signatures">
            <div>{`Existing:\u00a0\u00a0${t.signatures.existing}`}</div>
            <div>{`Incoming:\u00a0\u00a0${t.signatures.incoming}`}</div>
          </div>
        )}
        <p className="target-modal-note">
          Import as copy saves under <span className="target-mono">{t.copyName}</span> — original file untouched.
        </p>
        <div className="target-modal-actions">
          <button type="button" className="confirm-btn confirm-btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            ref={safe}
            className="confirm-btn confirm-btn-primary"
            onClick={() => onResolve("as_copy")}
          >
            Import as copy
          </button>
          {t.canReplace && (
            <button type="button" className="confirm-btn confirm-btn-secondary" onClick={() => onResolve("overwrite")}>
              Replace
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
