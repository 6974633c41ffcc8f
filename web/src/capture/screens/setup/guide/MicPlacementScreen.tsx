// Screen "1.1": where the mic goes.

import type { ScreenProps } from "../../../flow/screenProps";
import { PlacementIllustration } from "./PlacementIllustration";
import "../setup.css";

export function MicPlacementScreen({ forward }: ScreenProps) {
  return (
    <div className="setup-screen">
      <h2 className="setup-title">Place your mic</h2>
      <p className="setup-line">
        Put it <em>where your head sits</em> when you mix — ear height.
      </p>
      <div className="neu-raised setup-frame">
        <PlacementIllustration />
      </div>
      <p className="setup-line">
        Point it <em className="setup-accent">straight up</em> — never at the speakers. Keep it that way every sweep.
      </p>
      <div className="setup-row" style={{ flexDirection: "column" }}>
        <button type="button" className="btn-primary" onClick={forward}>
          Start →
        </button>
        <span className="setup-small">~10 min</span>
      </div>
    </div>
  );
}
