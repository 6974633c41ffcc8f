// The texts of the two conflict dialogs, from the detail the sidecar sent with its 409.

import { isUnreadableExisting, type ConflictDetail } from "../../api/errors";
import type { Flow } from "../../shared/targetCards";

export const UNREADABLE_NAME_TEXT =
  "The existing profile can’t be read — it’s from an older version of Sonmerith, or the file is damaged. Replace it, or save as a new version to keep both.";
export const UNREADABLE_RETARGET_TEXT =
  "The existing profile can’t be read — it’s from an older version of Sonmerith, or the file is damaged. Replace it, or keep both as separate profiles?";

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

/** The amber paragraph under the name field. */
export function nameConflictText(detail: ConflictDetail, flow: Flow): string {
  const message = text(detail.message);
  if (isUnreadableExisting(detail.existing)) return `${message} ${UNREADABLE_NAME_TEXT}`;
  const existing = record(detail.existing);
  if (!existing) return message;
  const kind: Flow = existing.deployment_profile === "headphone" ? "headphone" : "room";
  if (kind === flow) return message;
  const name = text(existing.room_name) || text(detail.profile_name);
  const tail = kind === "room" ? " — a room profile takes a full capture session to recreate." : ".";
  return `${message} Replace deletes the ${kind} profile “${name}”${tail}`;
}

const blendPercent = (value: unknown): string =>
  typeof value === "number" && Number.isFinite(value) ? `${Math.round(100 * value)}%` : "—";

export interface RetargetConflictView {
  title: string;
  body: string;
  existing: string;
  incoming: string;
}

const SAVED_DATE: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };

export function retargetConflictView(detail: ConflictDetail, locale?: string): RetargetConflictView {
  const curve = text(detail.target_curve);
  const c = curve === "" ? "this target" : curve.charAt(0).toUpperCase() + curve.slice(1);
  const unreadable = isUnreadableExisting(detail.existing);
  const existing = record(detail.existing);
  const incoming = record(detail.incoming);
  let existingText: string;
  if (unreadable) {
    const modified = existing?.modified_at;
    const saved =
      typeof modified === "number" && Number.isFinite(modified)
        ? ` · saved ${new Date(modified * 1000).toLocaleDateString(locale, SAVED_DATE)}`
        : "";
    existingText = `Can’t be read${saved}`;
  } else {
    existingText = `Top-End ${blendPercent(existing?.room_blend)}`;
  }
  return {
    title: `A ${c} profile already exists for this room`,
    body: unreadable
      ? UNREADABLE_RETARGET_TEXT
      : `You already have a ${c} version of this room with a different Top-End Character setting. Replace it, or keep both as separate profiles?`,
    existing: existingText,
    incoming: `Top-End ${blendPercent(incoming?.room_blend)}`,
  };
}
