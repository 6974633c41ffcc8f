// Names the custom target library derives: the suggestion of the name dialog, the file name of an
// export and the short form of a saved path shown in the toast.

import { NEW_TARGET_NAME } from "../model/storedTarget";
import { referenceLabel } from "../model/references";
import type { EditorTarget } from "../model/types";

export const TARGET_FILE_EXTENSION = ".sonmerith-target";

/** What the name dialog offers first for a Save As of this target. */
export function suggestedTargetName(
  target: Pick<EditorTarget, "name" | "base_reference" | "signature">,
  savedSlug: string | null,
): string {
  if (savedSlug !== null) return target.signature ? `${target.name} (my edit)` : `${target.name} (copy)`;
  if (target.name !== NEW_TARGET_NAME) return target.name;
  return `${referenceLabel(target.base_reference)} custom`;
}

/**
 * A file name the save panel can take whatever the target is called: path separators and ":"
 * become "-" and leading dots go, so the name can neither climb out of the chosen folder nor
 * turn into a hidden file.
 */
export function exportFileName(name: string | null | undefined): string {
  let base = (name ?? "") === "" ? "target" : String(name);
  base = base
    .replace(/[/\\:]+/g, "-")
    .replace(/^[.\s]+/, "")
    .trim();
  return (base === "" ? "target" : base) + TARGET_FILE_EXTENSION;
}

/** A path of at most 48 characters as it is; a longer one as "…/" and its last two parts. */
export function shortenPath(path: string): string {
  if (path.length <= 48) return path;
  const parts = path.split("/").filter((p) => p !== "");
  if (parts.length <= 2) return path;
  return `…/${parts.slice(-2).join("/")}`;
}
