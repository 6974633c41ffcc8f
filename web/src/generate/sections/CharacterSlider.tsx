// "Top-End Character" (room) or "Headphone Character": how much of the source's own sound stays.

import type { Flow } from "../../shared/targetCards";

const TEXTS: Record<Flow, { label: string; note: string }> = {
  room: {
    label: "Top-End Character",
    note: "Keeps the treble character your room already has (above ≈4 kHz · up to ±2 dB)",
  },
  headphone: {
    label: "Headphone Character",
    note: "Keeps some of this headphone's own bass & treble character — lower for a more neutral target",
  },
};

export function CharacterSlider({
  flow,
  value,
  onChange,
}: {
  flow: Flow;
  value: number;
  onChange(value: number): void;
}) {
  const { label, note } = TEXTS[flow];
  return (
    <section className="gen-section">
      <div className="gen-section-head">
        <span className="gen-section-label">{label}</span>
        <span className="gen-character-value">{value}%</span>
      </div>
      <input
        type="range"
        className="gen-range"
        aria-label={label}
        min={0}
        max={100}
        step={1}
        value={value}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
      <p className="gen-note">{note}</p>
    </section>
  );
}
