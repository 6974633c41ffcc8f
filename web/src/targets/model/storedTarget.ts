// The stored form of a custom target and its mapping to and from the editor's records.

import type { StoredBand, StoredTarget } from "../../api/targets";
import type { EditorTarget, TargetBand, TargetDomain, TargetSignature, ZoneName } from "./types";
import { ZONE_ORDER } from "./zones";

export const NEW_TARGET_NAME = "New Target";

export type { StoredBand, StoredTarget } from "../../api/targets";

/** The body that creates or updates a custom target, keys in the sidecar's order. */
export function customTargetBody(
  target: Pick<EditorTarget, "name" | "base_reference" | "domain">,
  bands: readonly TargetBand[],
) {
  return {
    name: target.name,
    base_reference: target.base_reference,
    domain: target.domain,
    bands: bands.map((b) => ({ zone: b.zone, gain_db: b.gainDb, q: b.q, fc_hz: b.fcHz ?? null })),
  };
}

const isZone = (z: string): z is ZoneName => (ZONE_ORDER as readonly string[]).includes(z);

/** A stored band as the editor keeps it; a null centre means the zone's own. */
export function bandFromStored(band: StoredBand): TargetBand | null {
  if (!isZone(band.zone)) return null;
  const out: TargetBand = { zone: band.zone, gainDb: Number(band.gain_db), q: Number(band.q) };
  if (band.fc_hz !== null && band.fc_hz !== undefined) out.fcHz = Number(band.fc_hz);
  return out;
}

function signatureFromStored(sig: StoredTarget["signature"]): TargetSignature | undefined {
  if (!sig || typeof sig.author !== "string" || sig.author === "") return undefined;
  return { author: sig.author, author_location: sig.author_location ?? null, author_quote: sig.author_quote ?? null };
}

/** The editor's record of a stored target; missing dates become "". */
export function editorTargetFromStored(stored: StoredTarget, fallbackDomain: TargetDomain): EditorTarget {
  const target: EditorTarget = {
    name: stored.name ?? "",
    base_reference: stored.base_reference ?? "flat",
    domain: stored.domain === "headphone" ? "headphone" : stored.domain === "room" ? "room" : fallbackDomain,
    bands: (stored.bands ?? []).map(bandFromStored).filter((b): b is TargetBand => b !== null),
    created_at: stored.created_at ?? "",
    modified_at: stored.modified_at ?? "",
  };
  const signature = signatureFromStored(stored.signature);
  if (signature) target.signature = signature;
  return target;
}

/** A fresh, unsaved target on a reference. */
export function freshTarget(reference: string, domain: TargetDomain, now: Date = new Date()): EditorTarget {
  const stamp = now.toISOString();
  return { name: NEW_TARGET_NAME, base_reference: reference, domain, bands: [], created_at: stamp, modified_at: stamp };
}
