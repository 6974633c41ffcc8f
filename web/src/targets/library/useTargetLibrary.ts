// The custom target library as the Target Editor offers it: save, save under a new name with
// the sidecar's name-conflict resolutions, import a target file with its conflict resolutions,
// and export a saved target through the native save panel.

import { useCallback, useRef, useState } from "react";
import { api } from "../../api/client";
import { ImportConflictError, TargetNameConflictError, type ConflictDetail } from "../../api/errors";
import type { SavedTarget } from "../../api/targets";
import { saveFileWithDialog } from "../../native/commands";
import { customTargetBody } from "../model/storedTarget";
import type { EditorTarget, TargetBand, TargetDomain } from "../model/types";
import { exportFileName, shortenPath, suggestedTargetName } from "./names";

/** What the library needs of the editor it serves; read afresh on every operation. */
export interface LibraryHost {
  domain: TargetDomain;
  inShell: boolean;
  target: EditorTarget | null;
  bands: TargetBand[];
  savedSlug: string | null;
  loadSaved(slug: string): Promise<void>;
  /** Opens an imported target of this flow; the editor may ask about unsaved edits first. */
  openImported(slug: string): void;
  refreshList(): Promise<void>;
  markClean(): void;
  showInfo(title: string, message: string): void;
  showToast(text: string): void;
}

export interface NameDialogState {
  name: string;
  conflict: ConflictDetail | null;
  busy: boolean;
}

export interface ImportConflictState {
  file: Blob;
  detail: ConflictDetail;
}

export type ImportMode = "overwrite" | "as_copy";

export type { SavedTarget };

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export const IMPORT_VERBS: Readonly<Record<ImportMode | "plain", string>> = {
  plain: "Imported",
  overwrite: "Replaced",
  as_copy: "Imported as copy:",
};

export function importedElsewhereMessage(name: string, domain: string): string {
  return `"${name}" is a ${domain} target — it was imported, but you'll find it in the ${domain} editor.`;
}

export function useTargetLibrary(host: LibraryHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  const [nameDialog, setNameDialog] = useState<NameDialogState | null>(null);
  const [importConflict, setImportConflict] = useState<ImportConflictState | null>(null);
  const pendingSaveAs = useRef<((result: SavedTarget | null) => void) | null>(null);
  const nameRef = useRef<NameDialogState | null>(null);

  const setDialog = useCallback((next: NameDialogState | null) => {
    nameRef.current = next;
    setNameDialog(next);
  }, []);

  const finishSaveAs = useCallback(
    (result: SavedTarget | null) => {
      setDialog(null);
      const resolve = pendingSaveAs.current;
      pendingSaveAs.current = null;
      resolve?.(result);
    },
    [setDialog],
  );

  /** Opens the name dialog; resolves with the created target, or null when nothing was saved. */
  const saveAs = useCallback((): Promise<SavedTarget | null> => {
    const { target, savedSlug } = hostRef.current;
    if (!target) return Promise.resolve(null);
    pendingSaveAs.current?.(null);
    setDialog({ name: suggestedTargetName(target, savedSlug), conflict: null, busy: false });
    return new Promise((resolve) => {
      pendingSaveAs.current = resolve;
    });
  }, [setDialog]);

  /** Typing drops a shown conflict, so the plain "Save" comes back. */
  const setDialogName = useCallback(
    (name: string) => {
      const current = nameRef.current;
      if (current && !current.busy) setDialog({ ...current, name, conflict: null });
    },
    [setDialog],
  );

  const cancelSaveAs = useCallback(() => {
    if (nameRef.current?.busy) return;
    finishSaveAs(null);
  }, [finishSaveAs]);

  const submitSaveAs = useCallback(
    async (resolution?: "new_version" | "replace") => {
      const current = nameRef.current;
      const { target, bands } = hostRef.current;
      const name = current?.name.trim() ?? "";
      if (!current || current.busy || name === "" || !target) return;
      setDialog({ ...current, busy: true });
      try {
        const created = await api.createCustomTarget(customTargetBody({ ...target, name }, bands), resolution);
        const h = hostRef.current;
        await h.refreshList();
        await h.loadSaved(created.slug);
        finishSaveAs({ slug: created.slug, name: created.name ?? name });
      } catch (error) {
        if (error instanceof TargetNameConflictError) {
          setDialog({ name: current.name, conflict: error.detail, busy: false });
          return;
        }
        finishSaveAs(null);
        hostRef.current.showInfo("Save failed", messageOf(error));
      }
    },
    [finishSaveAs, setDialog],
  );

  /** Saves the edited target in place; a new or signature target is saved under a new name. */
  const save = useCallback(async (): Promise<string | null> => {
    const { target, savedSlug, bands } = hostRef.current;
    if (!target) return null;
    if (savedSlug === null || target.signature) {
      const created = await saveAs();
      return created?.slug ?? null;
    }
    try {
      await api.updateCustomTarget(savedSlug, customTargetBody(target, bands));
      hostRef.current.markClean();
      await hostRef.current.refreshList();
      return savedSlug;
    } catch (error) {
      hostRef.current.showInfo("Save failed", messageOf(error));
      return null;
    }
  }, [saveAs]);

  const importFile = useCallback(async (file: Blob, mode?: ImportMode) => {
    setImportConflict(null);
    try {
      const imported = await api.importCustomTarget(file, {
        overwrite: mode === "overwrite",
        asCopy: mode === "as_copy",
      });
      const h = hostRef.current;
      await h.refreshList();
      if (imported.domain === h.domain) {
        h.openImported(imported.slug);
        h.showToast(`${IMPORT_VERBS[mode ?? "plain"]} "${imported.name}"`);
      } else {
        h.showInfo("Imported to the other flow", importedElsewhereMessage(imported.name, imported.domain));
      }
    } catch (error) {
      if (error instanceof ImportConflictError) {
        setImportConflict({ file, detail: error.detail });
        return;
      }
      hostRef.current.showInfo("Import failed", messageOf(error));
    }
  }, []);

  const cancelImportConflict = useCallback(() => setImportConflict(null), []);

  const exportTarget = useCallback(async () => {
    const { savedSlug, target, inShell } = hostRef.current;
    if (savedSlug === null) {
      hostRef.current.showInfo("Nothing to export", "Save the target first, then try Export.");
      return;
    }
    const fileName = exportFileName(target?.name);
    try {
      const bytes = await api.exportCustomTarget(savedSlug);
      if (inShell) {
        const contents = new TextDecoder().decode(bytes);
        const path = await saveFileWithDialog(fileName, contents);
        if (path === null) return;
        hostRef.current.showToast(`Saved to ${shortenPath(path)}`);
        return;
      }
      const url = URL.createObjectURL(new Blob([bytes], { type: "application/json" }));
      const link = document.createElement("a");
      link.href = url;
      link.download = fileName;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
      hostRef.current.showToast(`Exported "${target?.name ?? ""}" to your Downloads folder`);
    } catch (error) {
      hostRef.current.showInfo("Export failed", messageOf(error));
    }
  }, []);

  return {
    nameDialog,
    setDialogName,
    saveAs,
    submitSaveAs,
    cancelSaveAs,
    save,
    importFile,
    importConflict,
    cancelImportConflict,
    exportTarget,
  };
}

export type TargetLibrary = ReturnType<typeof useTargetLibrary>;
