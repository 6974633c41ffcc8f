// The delete confirmation and the delete error dialog of the profile library.

import { ConfirmDialog } from "../../shared/ConfirmDialog";
import { DELETE_MESSAGE, deleteTitle } from "./profileRecords";
import type { ProfileLibrary } from "./useProfileLibrary";

export type LibraryDialogsProps = Pick<
  ProfileLibrary,
  "pendingDelete" | "cancelDelete" | "confirmDelete" | "errorDialog" | "closeErrorDialog"
>;

export function LibraryDialogs({
  pendingDelete,
  cancelDelete,
  confirmDelete,
  errorDialog,
  closeErrorDialog,
}: LibraryDialogsProps) {
  return (
    <>
      <ConfirmDialog
        open={pendingDelete !== null}
        title={pendingDelete ? deleteTitle(pendingDelete.name) : ""}
        message={DELETE_MESSAGE}
        actions={[
          { label: "Cancel", variant: "ghost", onClick: cancelDelete },
          { label: "Delete", variant: "danger", onClick: () => void confirmDelete() },
        ]}
      />
      <ConfirmDialog
        open={errorDialog !== null}
        title={errorDialog?.title ?? ""}
        message={errorDialog?.message ?? ""}
        actions={[{ label: "OK", variant: "primary", onClick: closeErrorDialog }]}
      />
    </>
  );
}

/** The one-line bar under the header that tells the remembered profile was not found. */
export function RestoreNotice({ notice, onDismiss }: { notice: string | null; onDismiss(): void }) {
  if (!notice) return null;
  return (
    <div className="surface-notice restore-notice" role="status">
      <span className="surface-notice-text">{notice}</span>
      <button type="button" className="surface-notice-dismiss" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
