// Profile records as the Control Surface shows them, made from the sidecar's profile list, and
// the fixed texts around choosing, reporting and deleting them.

import type { ProfileEntry } from "../../api/client";

export type ProfileType = "room" | "headphone";

export interface ProfileRecord {
  slug: string;
  name: string;
  target: string;
  targetSlug: string | null;
  type: ProfileType;
  sessionId: string | null;
  headphoneId: string | null;
  headphoneName: string | null;
}

const PROFILE_EXTENSION = ".sonmerith";

/** The sidecar's presence and last-active messages name profiles by file name. */
export const fileNameOf = (slug: string): string => `${slug}${PROFILE_EXTENSION}`;

/** A file name or slug without its ".sonmerith" ending. */
export const stemOf = (value: string): string =>
  value.endsWith(PROFILE_EXTENSION) ? value.slice(0, -PROFILE_EXTENSION.length) : value;

// Sessions name rooms after their id until the user names them; such a name says nothing.
const ID_LIKE = /^[0-9a-fA-F]{8}-/;

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** Short month and day of a modification time (epoch seconds) in the user's locale. */
export function shortDate(epochSeconds: unknown, locale?: string): string {
  const seconds = typeof epochSeconds === "number" && Number.isFinite(epochSeconds) ? epochSeconds : 0;
  return new Date(seconds * 1000).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

function headphoneIdOf(entry: ProfileEntry, targetSlug: string | null): string | null {
  const given = text(entry.headphone_id);
  if (given) return given;
  let id = entry.slug.replace(/_b\d{1,3}$/, "");
  const suffix = targetSlug ? `_${targetSlug}` : null;
  if (suffix && id.endsWith(suffix)) id = id.slice(0, -suffix.length);
  return id === "" ? null : id;
}

export function makeProfileRecord(entry: ProfileEntry, locale?: string): ProfileRecord {
  const roomName = text(entry.room_name);
  const curve = text(entry.target_curve);
  const targetSlug = text(entry.custom_target_slug) ?? curve;
  const type: ProfileType = entry.deployment_profile === "headphone" ? "headphone" : "room";
  return {
    slug: entry.slug,
    name: roomName && !ID_LIKE.test(roomName) ? roomName : shortDate(entry.modified_at, locale),
    target: curve ? curve.charAt(0).toUpperCase() + curve.slice(1) : "—",
    targetSlug,
    type,
    sessionId: text(entry.session_id),
    headphoneId: type === "headphone" ? headphoneIdOf(entry, targetSlug) : null,
    headphoneName: text(entry.headphone_name),
  };
}

/** The records in the sidecar's order; entries the sidecar could not parse are left out. */
export function makeRecords(entries: unknown, locale?: string): ProfileRecord[] {
  if (!Array.isArray(entries)) return [];
  return entries
    .filter(
      (e): e is ProfileEntry =>
        typeof e === "object" && e !== null && typeof (e as ProfileEntry).slug === "string" && !("parse_error" in e),
    )
    .map((e) => makeProfileRecord(e, locale));
}

export const TYPE_MARK: Record<ProfileType, string> = { room: "🔊", headphone: "🎧" };

export function restoreNoticeText(lastActive: string, firstName: string | null): string {
  return `Last room "${stemOf(lastActive)}" is no longer available — showing ${firstName ?? "first profile"}.`;
}

export const LOADED_REASON = "This profile is loaded right now — switch to another one first.";
export const ENGAGED_REASON = "This profile is playing systemwide right now — switch to another one first.";

/** Why a record's delete button is disabled, or null when it may be deleted. */
export function deleteBlockReason(
  record: ProfileRecord,
  loadedSlug: string | null,
  engagedSlug: string | null,
): string | null {
  if (record.slug === loadedSlug) return LOADED_REASON;
  if (engagedSlug !== null && record.slug === engagedSlug) return ENGAGED_REASON;
  return null;
}

export const DELETE_MESSAGE =
  "The profile file is removed from disk and the plugin stops seeing it. This cannot be undone.";
export const deleteTitle = (name: string): string => `Delete "${name}"?`;

export interface ErrorDialog {
  title: string;
  message: string;
}

export function deleteErrorDialog(status: number | undefined, name: string, message: string | undefined): ErrorDialog {
  if (status === 409) return { title: `"${name}" is loaded right now`, message: LOADED_REASON };
  if (status === 404) {
    return {
      title: `"${name}" is already gone`,
      message: "It was removed outside Sonmerith. The list has been refreshed.",
    };
  }
  return {
    title: `Couldn't delete "${name}"`,
    message: message ? message : "The engine did not respond. Try again in a moment.",
  };
}

export const RETARGET_TIP = "Edit target — saves as a new version";
export const NO_SOURCE_TIP = "Source measurements not available — re-measure to change the target.";

/** Whether the target chip leads to re-targeting. */
export function canRetarget(record: ProfileRecord, sourceAvailable: boolean | undefined): boolean {
  if (record.type === "headphone") return record.headphoneId !== null;
  return sourceAvailable === true && record.sessionId !== null;
}

/** The generate page's address for re-targeting a record, parameters in their fixed order. */
export function retargetHref(record: ProfileRecord): string {
  const params = new URLSearchParams();
  if (record.type === "headphone") {
    params.append("source", "headphone");
    params.append("retarget", "1");
    params.append("headphone", record.headphoneId ?? "");
    params.append("hpname", record.headphoneName ?? record.name);
  } else {
    params.append("session", record.sessionId ?? "");
    params.append("retarget", "1");
  }
  params.append("from", record.slug);
  params.append("target", record.targetSlug ?? "");
  params.append("name", record.name);
  return `/generate?${params.toString()}`;
}
