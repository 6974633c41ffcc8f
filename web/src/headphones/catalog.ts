// How the sidecar's catalog entries become the rows of the headphones page: display names,
// families of versions, the row cap and the address a pick leads to.

export const MAX_ROWS = 60;

/** A catalog entry as the sidecar lists it; only the keys the page reads. */
export interface CatalogEntry {
  id: string;
  brand?: string;
  model?: string;
  variant_label?: string | null;
  condition_label?: string | null;
  star?: boolean;
  line_art?: string | null;
  type?: string | null;
  source?: string | null;
  family_id?: string | null;
  family_label?: string | null;
  subtype?: string | null;
}

export interface DisplayEntry {
  id: string;
  name: string;
  variantLabel: string | null;
  standard: boolean;
  conditionLabel: string | null;
  secondLine: string;
  star: boolean;
  drawing: string | null;
  subtype: string | null;
}

export type CatalogRow =
  | { kind: "model"; key: string; entry: DisplayEntry }
  | { kind: "family"; key: string; label: string; members: DisplayEntry[]; lead: DisplayEntry; hasStandard: boolean };

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// The drawing is loaded from the sidecar's base address with the path appended, so only an
// absolute path on the sidecar itself is used: "//host/x", "@host/x" or "\\host" would make the
// joined address point somewhere else. Anything else gets the subtype's own drawing.
export function sidecarPath(path: string | null): string | null {
  return path !== null && /^\/(?![/\\])[^\\\s]*$/.test(path) ? path : null;
}

export function displayEntry(entry: CatalogEntry): DisplayEntry {
  const brand = typeof entry.brand === "string" ? entry.brand : "";
  const model = typeof entry.model === "string" ? entry.model : "";
  const variantLabel = text(entry.variant_label);
  const conditionLabel = text(entry.condition_label);
  const star = entry.star === true;
  const source = text(entry.source);
  const parts = [text(entry.type), conditionLabel, source === null ? null : star ? `★ ${source}` : source];
  return {
    id: String(entry.id),
    name: `${brand} ${model}`.trim(),
    variantLabel,
    standard: variantLabel === "Standard",
    conditionLabel,
    secondLine: parts.filter((p): p is string => p !== null).join(" · "),
    star,
    drawing: sidecarPath(text(entry.line_art)),
    subtype: text(entry.subtype),
  };
}

// Numbers by value, letters without regard to case or accents, English rules.
const naturalOrder = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/** The standard member first, then by variant label in natural order (a missing label is ""). */
export function sortMembers(members: DisplayEntry[]): DisplayEntry[] {
  return [...members].sort((a, b) => {
    if (a.standard !== b.standard) return a.standard ? -1 : 1;
    return naturalOrder.compare(a.variantLabel ?? "", b.variantLabel ?? "");
  });
}

/** One row per model and one per family, each family where its first entry stood. */
export function buildRows(entries: readonly CatalogEntry[]): CatalogRow[] {
  const rows: Array<{ kind: "model"; entry: CatalogEntry } | { kind: "family"; id: string; entries: CatalogEntry[] }> =
    [];
  const families = new Map<string, CatalogEntry[]>();
  for (const entry of entries) {
    const familyId = text(entry.family_id);
    if (familyId === null) {
      rows.push({ kind: "model", entry });
      continue;
    }
    const known = families.get(familyId);
    if (known) {
      known.push(entry);
    } else {
      const list = [entry];
      families.set(familyId, list);
      rows.push({ kind: "family", id: familyId, entries: list });
    }
  }
  return rows.map((row): CatalogRow => {
    if (row.kind === "model") {
      const entry = displayEntry(row.entry);
      return { kind: "model", key: `m:${entry.id}`, entry };
    }
    const first = row.entries[0] as CatalogEntry;
    const members = sortMembers(row.entries.map(displayEntry));
    const lead = members[0] as DisplayEntry;
    return {
      kind: "family",
      key: `f:${row.id}`,
      label: text(first.family_label) ?? displayEntry(first).name,
      members,
      lead,
      hasStandard: lead.standard,
    };
  });
}

/** The count line under the search field. */
export function countLine(loading: boolean, total: number): string {
  if (loading) return "Loading catalog…";
  if (total > MAX_ROWS) return `Showing ${MAX_ROWS} of ${total} — type to narrow`;
  return `Results: ${total}`;
}

export const versionBadge = (n: number): string => (n === 1 ? "1 version" : `${n} versions`);

/** The generate page's address for a picked entry, form-encoded in the fixed key order. */
export function generateHref(entry: DisplayEntry): string {
  const params = new URLSearchParams();
  params.append("source", "headphone");
  params.append("headphone", entry.id);
  params.append("hpname", entry.name);
  if (entry.conditionLabel !== null) params.append("hpcond", entry.conditionLabel);
  return `/generate?${params.toString()}`;
}

/** The query a search text sends: none for fewer than two characters after trimming. */
export function searchQuery(rawText: string): string | undefined {
  const trimmed = rawText.trim();
  return trimmed.length >= 2 ? trimmed : undefined;
}
