// The microphone placement drawing shared by the guide and the "Place your mic" screen. Drawn
// here as plain SVG so it scales with the page and carries its own accessible description.

import { useId } from "react";

export const PLACEMENT_DESCRIPTION =
  "A loudspeaker fires toward a measurement microphone in a shock mount on a tripod stand, its capsule at ear height and pointing straight up. " +
  "Beside it the same microphone is shown enlarged for reference, and a small crossed-out inset shows a microphone aimed at the speakers.";

export function PlacementIllustration() {
  const titleId = useId();
  const descId = useId();
  return (
    <svg
      className="setup-illustration"
      viewBox="0 0 480 260"
      role="img"
      aria-labelledby={titleId}
      aria-describedby={descId}
    >
      <title id={titleId}>Mic placement</title>
      <desc id={descId}>{PLACEMENT_DESCRIPTION}</desc>
      {/* ceiling, floor and ear height */}
      <line x1="10" y1="20" x2="330" y2="20" className="setup-ill-dash" />
      <text x="14" y="14" className="setup-ill-label">
        ceiling
      </text>
      <line x1="10" y1="240" x2="330" y2="240" className="setup-ill-line" />
      <line x1="10" y1="110" x2="330" y2="110" className="setup-ill-dash" />
      {/* labelled beside the capsule that sits on it: the speaker covers the line's left end */}
      <text x="256" y="104" className="setup-ill-label">
        ear height
      </text>
      {/* loudspeaker on a stand, firing right */}
      <rect x="30" y="80" width="44" height="70" rx="4" className="setup-ill-body" />
      <circle cx="52" cy="100" r="8" className="setup-ill-line" />
      <circle cx="52" cy="130" r="13" className="setup-ill-line" />
      <line x1="52" y1="150" x2="52" y2="240" className="setup-ill-line" />
      <path d="M86 115 q10 0 10 -10 M86 125 q20 0 20 -20" className="setup-ill-wave" />
      {/* tripod, shock mount and the mic pointing up, capsule on the ear-height line */}
      <line x1="240" y1="170" x2="240" y2="240" className="setup-ill-line" />
      <line x1="240" y1="200" x2="215" y2="240" className="setup-ill-line" />
      <line x1="240" y1="200" x2="265" y2="240" className="setup-ill-line" />
      <rect x="230" y="150" width="20" height="20" rx="3" className="setup-ill-body" />
      <rect x="236" y="110" width="8" height="62" rx="3" className="setup-ill-accent" />
      <line x1="240" y1="104" x2="240" y2="60" className="setup-ill-arrow" />
      <path d="M234 68 L240 58 L246 68" className="setup-ill-arrow" />
      <text x="232" y="70" textAnchor="end" className="setup-ill-label">
        points straight up
      </text>
      {/* reference panel: the same mic enlarged */}
      <rect x="350" y="20" width="120" height="140" rx="8" className="setup-ill-panel" />
      <rect x="402" y="40" width="16" height="96" rx="5" className="setup-ill-accent" />
      <text x="362" y="152" className="setup-ill-label">
        measurement mic
      </text>
      {/* the wrong way: aimed at the speaker, crossed out */}
      <rect x="350" y="175" width="120" height="70" rx="8" className="setup-ill-panel" />
      <rect x="380" y="200" width="50" height="8" rx="3" className="setup-ill-body" />
      <line x1="365" y1="185" x2="455" y2="225" className="setup-ill-cross" />
      <line x1="455" y1="185" x2="365" y2="225" className="setup-ill-cross" />
      <text x="362" y="240" className="setup-ill-label">
        not at the speakers
      </text>
    </svg>
  );
}
