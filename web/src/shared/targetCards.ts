// The target cards the page offers, which flow lists which, and how a "target" address value
// picks the starting card.

export type Flow = "room" | "headphone";
export type CardId = "flat" | "gentle_tilt" | "harman" | "studio" | "custom";
export type BuiltinCardId = Exclude<CardId, "custom">;

export interface TargetCard {
  id: CardId;
  name: string;
  description: string;
  /** Used in the headphone flow in place of the description, where there is one. */
  headphoneDescription?: string;
}

export const TARGET_CARDS: Record<CardId, TargetCard> = {
  flat: {
    id: "flat",
    name: "Flat",
    description: "Reference neutral. Zero coloration.",
    headphoneDescription: "Zero coloration — removes even the ear's natural lift.",
  },
  gentle_tilt: { id: "gentle_tilt", name: "Gentle Tilt", description: "Slight bass lift, natural HF rolloff." },
  harman: { id: "harman", name: "Harman", description: "Industry standard. Bass lift + ear gain." },
  studio: {
    id: "studio",
    name: "Studio",
    description: "Harman with a tighter low end. Mixing default.",
    headphoneDescription: "Gentle warmth with a tight low end. Mixing default.",
  },
  custom: { id: "custom", name: "Custom", description: "Design your own target curve." },
};

export const CUSTOM_CHOSEN_DESCRIPTION = "Tap to edit your custom target.";

export const FLOW_CARDS: Record<Flow, readonly CardId[]> = {
  room: ["flat", "gentle_tilt", "harman", "custom"],
  headphone: ["studio", "flat", "custom"],
};

export const DEFAULT_CARD: Record<Flow, BuiltinCardId> = { room: "harman", headphone: "studio" };

export const RECOMMENDED_TIPS: Partial<Record<CardId, string>> = {
  harman: "Recommended — industry-standard target",
  studio: "Recommended — the mixing default for headphones",
};

const BUILTIN: readonly string[] = ["flat", "gentle_tilt", "harman", "studio"];
export const isBuiltinCard = (value: string): value is BuiltinCardId => BUILTIN.includes(value);

/** The starting card and custom slug for the address's "target" value (already blank-filtered). */
export function initialSelection(flow: Flow, target: string | null): { card: CardId; customSlug: string | null } {
  if (target === null) return { card: DEFAULT_CARD[flow], customSlug: null };
  if (isBuiltinCard(target)) {
    return { card: FLOW_CARDS[flow].includes(target) ? target : DEFAULT_CARD[flow], customSlug: null };
  }
  return { card: "custom", customSlug: target };
}

/** The card's display name: a chosen custom target shows its own name. */
export function cardDisplayName(card: CardId, customName: string | null): string {
  if (card === "custom") return customName ?? TARGET_CARDS.custom.name;
  return TARGET_CARDS[card].name;
}

export function cardDescription(card: CardId, flow: Flow, customName: string | null): string {
  if (card === "custom" && customName !== null) return CUSTOM_CHOSEN_DESCRIPTION;
  const entry = TARGET_CARDS[card];
  return (flow === "headphone" ? entry.headphoneDescription : undefined) ?? entry.description;
}

/** The name a built-in card is sent as; unknown cards fall back to the flow's default. */
export function sentTargetName(card: string, flow: Flow): string {
  if (card === "custom") return "custom";
  return isBuiltinCard(card) ? card : DEFAULT_CARD[flow];
}
