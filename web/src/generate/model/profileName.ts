// The name a new profile gets unless the user types another. It has to fit the host plug-in's
// profile picker, hence the hard length limit and the shortening ladder for headphones.

import { PROFILE_NAME_MAX } from "../../api/errors";
import type { Flow } from "../../shared/targetCards";

export { PROFILE_NAME_MAX };

const DATE_FORMAT = new Intl.DateTimeFormat("en-GB", { day: "2-digit", month: "short", year: "numeric" });

/** Today's date as the profile names show it, for example "05 Mar 2026". */
export const profileNameDate = (date: Date): string => DATE_FORMAT.format(date);

export interface ProfileNameInput {
  flow: Flow;
  /** The selected card's display name (the custom target's name for the custom card). */
  targetName: string;
  /** Top-End Character (room) or Headphone Character (headphone), percent. */
  character: number;
  headphoneName: string;
  today: Date;
}

/** The headphone character that counts as "no change", so it is not spelled out in the name. */
const HEADPHONE_CHARACTER_DEFAULT = 20;

export function defaultProfileName({ flow, targetName, character, headphoneName, today }: ProfileNameInput): string {
  const t = targetName === "" ? "Profile" : targetName;
  const d = profileNameDate(today);
  if (flow === "room") {
    const p = character > 0 ? ` ${character}%` : "";
    return `${t}${p} · ${d}`.slice(0, PROFILE_NAME_MAX);
  }
  const h = headphoneName;
  const p = character !== HEADPHONE_CHARACTER_DEFAULT ? ` ${character}%` : "";
  const ladder = [`${h} · ${t}${p} · ${d}`, `${h} · ${t} · ${d}`, `${h} · ${d}`, h];
  return ladder.find((candidate) => candidate.length <= PROFILE_NAME_MAX) ?? h.slice(0, PROFILE_NAME_MAX);
}
