// The page's fixed texts and the addresses its footer and mail link lead to. The addresses lie
// in the shell's opener scope, so the system's browser and mail program accept them.

export const CATALOG_FAILED = "Could not load the headphone catalog — is the engine running?";
export const CONDITION_TIP =
  "This preset was tuned for that exact setup — different pads or settings shift what it corrects.";

// Who wrote the EQ presets the starred entries come from, and how they measured.
export const PRESET_AUTHOR = "independent headphone reviewers";
export const PRESET_RIG = "a calibrated ear-simulator rig";
export const STAR_TIP = `EQ preset by ${PRESET_AUTHOR}, measured on ${PRESET_RIG}; Sonmerith derives this correction from that preset.`;

export const OPRA_URL = "https://github.com/opra-project/OPRA";
export const LICENCE_URL = "https://creativecommons.org/licenses/by-sa/4.0/";

export const noMatchLine = (rawText: string): string => `No match for “${rawText}” in the catalog.`;

/** The second line's tooltip: one line per reason, or none. */
export function secondLineTip(conditionLabel: string | null, star: boolean): string | null {
  const lines = [conditionLabel !== null ? CONDITION_TIP : null, star ? STAR_TIP : null].filter(
    (line): line is string => line !== null,
  );
  return lines.length > 0 ? lines.join("\n") : null;
}
