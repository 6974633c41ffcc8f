// The shapes the target editor works with. Curves from the sidecar use the same two keys as the
// ones drawn here, so either can be handed to the chart or the resampler unchanged.

export type ZoneName = "sub" | "bass_punch" | "warmth" | "body" | "vocals" | "presence" | "air" | "sheen";

export type FilterType = "low_shelf" | "bell" | "high_shelf";

export type TargetDomain = "room" | "headphone";

export type BuiltInReference = "flat" | "gentle_tilt" | "harman" | "studio";

export interface TargetZone {
  name: ZoneName;
  label: string;
  fLowHz: number;
  fHighHz: number;
  centerHz: number;
  filterType: FilterType;
}

/** One tonal band; at most one per zone. Without `fcHz` the band sits on its zone's centre. */
export interface TargetBand {
  zone: ZoneName;
  gainDb: number;
  q: number;
  fcHz?: number;
}

export type { TargetCurve } from "../../api/targets";

export interface TargetSignature {
  author: string;
  author_location?: string | null;
  author_quote?: string | null;
}

export interface EditorTarget {
  name: string;
  base_reference: string;
  domain: TargetDomain;
  bands: TargetBand[];
  created_at: string;
  modified_at: string;
  signature?: TargetSignature;
}

/** One entry of the sidecar's custom target list. */
export interface CustomTargetEntry {
  slug: string;
  name: string;
  has_signature?: boolean;
  signature?: { author?: string | null; author_location?: string | null } | null;
}

export interface OverlayChoice {
  name: string | null;
  visible: boolean;
}

export type PopupField = "hz" | "db" | "q";
