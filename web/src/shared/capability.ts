const TIER_LABELS: Record<string, string> = {
  full: "Full",
  magnitude_first: "Tone",
  limited: "Limited",
  redo: "Redo needed",
};

export const capabilityTierLabel = (key: string): string =>
  Object.prototype.hasOwnProperty.call(TIER_LABELS, key) ? (TIER_LABELS[key] as string) : key;
