// Screen "1.3b": proof that the mic is heard at all before anything is played through it.

import { useEffect, useRef, useState } from "react";
import type { ScreenProps } from "../../../flow/screenProps";
import { useMicMeter } from "../../../audio";
import { LevelBar } from "../levels/LevelBar";
import "../setup.css";

export const MIC_HELP_DELAY_MS = 30_000;

type HelpState = "waiting" | "shown" | "dismissed";

export function MeterErrorLine({ error }: { error: string | null }) {
  if (error === null) return null;
  return (
    <p className="setup-bad" role="alert">
      Couldn't open this input: {error}. Try a different input back on Pick your interface (step 2).
    </p>
  );
}

export function MicCheckScreen({ flow, forward, back }: ScreenProps) {
  const meter = useMicMeter(flow.inputDeviceId, flow.inputChannel);
  const [heard, setHeard] = useState(false);
  const [help, setHelp] = useState<HelpState>("waiting");
  const heardRef = useRef(false);

  // Sticky for the rest of the visit: a tap followed by silence still counts as heard.
  useEffect(() => {
    if (meter.signalDetected && !heardRef.current) {
      heardRef.current = true;
      setHeard(true);
    }
  }, [meter.signalDetected, meter.readings]);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (!heardRef.current) setHelp((current) => (current === "waiting" ? "shown" : current));
    }, MIC_HELP_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <div className="setup-screen">
      <h2 className="setup-title">Mic check</h2>
      <p className="setup-line">
        <em>Tap the mic</em> — the meter should jump.
      </p>
      <div className="setup-small">Mic input level</div>
      <LevelBar levelDb={meter.rmsDb} peakDb={meter.peakDb} showTarget={false} />
      <MeterErrorLine error={meter.error} />
      {heard && <p className="setup-good">✓ Mic heard</p>}

      {help === "shown" && !heard && (
        <div className="setup-panel setup-panel-amber" data-testid="mic-help">
          <em>I don't hear your mic.</em>
          <ul>
            <li>
              Cable in the <em>mic input</em> (not line)?
            </li>
            <li>Phantom power on (condenser)?</li>
            <li>Right channel selected?</li>
            <li>Gain too low?</li>
          </ul>
          <button type="button" className="btn-secondary" onClick={() => setHelp("dismissed")}>
            ↻ Try again
          </button>
        </div>
      )}

      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!heard} onClick={forward}>
          Next →
        </button>
      </div>
    </div>
  );
}
