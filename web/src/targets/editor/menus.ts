// The items of the Target Editor's pickers: the target menu, and the reference and compare
// overlay menus, built from the domain's built-ins and the sidecar's list of custom targets.

import { DOMAIN_REFERENCES, REFERENCE_LABELS } from "../model/references";
import type { CustomTargetEntry, TargetDomain } from "../model/types";

export const SIGNATURE_TARGETS_URL = "https://sonmerith.example/targets";
export const HEADPHONE_FLAT_NOTE =
  "Flat removes the ear's natural lift and sounds deliberately thin; Studio is the safer start.";
export const SIGNATURE_SAVE_TIP = "Signature target — use Save As to keep your edit as your own target";

/** The entries of a list answer, whether it is the list itself or wraps it as "targets". */
export function entriesOf(answer: unknown): CustomTargetEntry[] {
  const list = Array.isArray(answer) ? answer : (answer as { targets?: unknown } | null)?.targets;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (e): e is CustomTargetEntry =>
      typeof e === "object" && e !== null && typeof (e as { slug?: unknown }).slug === "string",
  );
}

export const isSignatureEntry = (entry: CustomTargetEntry): boolean => entry.has_signature === true;

/** "by {author}" with " · {location}" when there is one. */
export function bylineOf(author: string | null | undefined, location: string | null | undefined): string {
  return `by ${author ?? ""}${location ? ` · ${location}` : ""}`;
}

export interface MenuItem {
  value: string;
  label: string;
  star?: boolean;
  disabled?: boolean;
}

export interface MenuGroup {
  heading: string;
  items: MenuItem[];
}

export function referenceMenu(domain: TargetDomain): MenuGroup[] {
  return [
    {
      heading: "Built-in References",
      items: DOMAIN_REFERENCES[domain].map((r) => ({ value: r, label: REFERENCE_LABELS[r] })),
    },
  ];
}

export function compareMenu(
  domain: TargetDomain,
  targets: readonly CustomTargetEntry[],
  editingSlug: string | null,
): MenuGroup[] {
  const groups: MenuGroup[] = [
    { heading: "Built-in", items: DOMAIN_REFERENCES[domain].map((r) => ({ value: r, label: REFERENCE_LABELS[r] })) },
  ];
  const item = (t: CustomTargetEntry, star: boolean): MenuItem => ({
    value: t.slug,
    label: star ? `★ ${t.name}` : t.name,
    star,
    disabled: t.slug === editingSlug,
  });
  const signature = targets.filter(isSignatureEntry);
  const mine = targets.filter((t) => !isSignatureEntry(t));
  if (signature.length > 0)
    groups.push({ heading: "Signature (imported)", items: signature.map((t) => item(t, true)) });
  if (mine.length > 0) groups.push({ heading: "My Targets", items: mine.map((t) => item(t, false)) });
  return groups;
}

/** The label a menu button shows for its value: the item's label, "—" when none. */
export function menuLabel(groups: readonly MenuGroup[], value: string | null): string {
  if (value === null) return "—";
  for (const g of groups) for (const i of g.items) if (i.value === value) return i.label;
  return "—";
}
