// The built-in reference curves a custom target sits on, per domain.

import type { BuiltInReference, TargetDomain } from "./types";

export const REFERENCE_LABELS: Readonly<Record<BuiltInReference, string>> = {
  flat: "Flat",
  gentle_tilt: "Gentle Tilt",
  harman: "Harman",
  studio: "Studio",
};

/** The references each domain offers, for the overlay and for starting fresh, in menu order. */
export const DOMAIN_REFERENCES: Readonly<Record<TargetDomain, readonly BuiltInReference[]>> = {
  room: ["flat", "gentle_tilt", "harman"],
  headphone: ["studio", "flat"],
};

export const defaultReference = (domain: TargetDomain): BuiltInReference =>
  domain === "headphone" ? "studio" : "harman";

export const isBuiltInReference = (name: string | null | undefined): name is BuiltInReference =>
  name === "flat" || name === "gentle_tilt" || name === "harman" || name === "studio";

/** The label of a reference, "Custom" for anything that is not a built-in. */
export const referenceLabel = (name: string | null | undefined): string =>
  isBuiltInReference(name) ? REFERENCE_LABELS[name] : "Custom";

/** Anything but "headphone" is the room domain. */
export const domainOf = (context: string | null | undefined): TargetDomain =>
  context === "headphone" ? "headphone" : "room";

/** The sidecar is asked for a reference's headphone variant only in the headphone domain. */
export const referenceQueryDomain = (domain: TargetDomain): string | undefined =>
  domain === "headphone" ? "headphone" : undefined;
