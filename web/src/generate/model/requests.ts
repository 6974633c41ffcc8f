// The bodies the page sends to create a profile. The room body's key order is fixed by the
// client's correctionBody; the headphone body is built here in its own fixed order.

import type { CorrectOptions } from "../../api/client";
import { sentTargetName, type CardId } from "../../shared/targetCards";

export type Resolution = "new_version" | "replace" | "keep_both";

export interface RoomChoices {
  topEnd: number;
  applyPolarity: boolean;
  applyDelay: boolean;
  profileName: string;
}

/** Only what the page decides; the client fills the fixed values in their order. */
export function roomCorrectOptions(choices: RoomChoices, resolution?: Resolution): CorrectOptions {
  const name = choices.profileName.trim();
  return {
    room_blend: choices.topEnd / 100,
    // Minimum-phase only: a profile is played live, where pre-ringing would be heard.
    no_excess_phase: true,
    apply_polarity_correction: choices.applyPolarity,
    apply_delay_correction: choices.applyDelay,
    ...(resolution ? { resolution } : {}),
    ...(name !== "" ? { profile_name: name } : {}),
  };
}

export interface HeadphoneChoices {
  card: CardId;
  customSlug: string | null;
  character: number;
  profileName: string;
}

export function headphoneGenerateBody(choices: HeadphoneChoices, resolution?: Resolution): Record<string, unknown> {
  const body: Record<string, unknown> = { target: sentTargetName(choices.card, "headphone") };
  if (choices.card === "custom" && choices.customSlug) body.custom_target_slug = choices.customSlug;
  body.blend = choices.character / 100;
  const name = choices.profileName.trim();
  if (name !== "") body.profile_name = name;
  if (resolution) body.resolution = resolution;
  return body;
}

/** The audition page's address for a new room profile; each answer key only when present. */
export function auditionAddress(
  session: string,
  answer: { sonmerith_filename?: unknown; profile_name?: unknown },
): string {
  const query = new URLSearchParams();
  query.set("session", session);
  if (typeof answer.sonmerith_filename === "string" && answer.sonmerith_filename !== "")
    query.set("profile", answer.sonmerith_filename);
  if (typeof answer.profile_name === "string" && answer.profile_name !== "") query.set("name", answer.profile_name);
  return `/audition?${query.toString()}`;
}

/** The Control Surface's address after a headphone profile. */
export function headphoneDoneAddress(answer: { profile_filename?: unknown }): string {
  if (typeof answer.profile_filename !== "string" || answer.profile_filename === "") return "/";
  return `/?${new URLSearchParams({ profile: answer.profile_filename }).toString()}`;
}
