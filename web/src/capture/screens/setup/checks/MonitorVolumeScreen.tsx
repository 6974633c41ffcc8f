// Screen "1.5": pink noise on the pair while the user sets a comfortable monitor level.

import type { ScreenProps } from "../../../flow/screenProps";
import { usePinkNoisePlayer } from "../../../audio";
import "../setup.css";

export function NoiseErrorLine({ error }: { error: string | null }) {
  if (error === null) return null;
  return (
    <p className="setup-bad" role="alert">
      Couldn't start pink noise: {error}. Press Play to retry.
    </p>
  );
}

export function MonitorVolumeScreen({ flow, forward, back }: ScreenProps) {
  // The player stops its noise when this screen is left, whichever way.
  const noise = usePinkNoisePlayer(flow.outputDeviceId, flow.outputChannelL, flow.outputChannelR);
  return (
    <div className="setup-screen">
      <h2 className="setup-title">Monitor volume</h2>
      <p className="setup-line">
        Play pink noise. Set your monitors <em>a bit louder than conversation.</em> No SPL number needed.
      </p>
      <div className="setup-row">
        <button type="button" className="btn-primary" onClick={noise.toggle}>
          {noise.playing ? "■ Stop" : "▶ Play pink noise"}
        </button>
        <span className="setup-small">
          {noise.playing ? "Set your level now." : "Press Play, set the level, then Next."}
        </span>
      </div>
      <NoiseErrorLine error={noise.error} />
      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" onClick={forward}>
          Next →
        </button>
      </div>
    </div>
  );
}
