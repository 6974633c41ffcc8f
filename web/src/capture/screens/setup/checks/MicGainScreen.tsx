// Screen "1.6": pink noise plays while the user sets the preamp so the mic sits in the green
// band; the accepted level becomes the reference of the noise check before every sweep.

import { useEffect, useEffectEvent, useState } from "react";
import type { ScreenProps } from "../../../flow/screenProps";
import { useMicMeter, usePinkNoisePlayer } from "../../../audio";
import { TIP_MIC_METER } from "../../../../shared/tips";
import { LevelBar } from "../levels/LevelBar";
import { INITIAL_GAIN_HOLD, nextGainHold, shownLevel, tooHot } from "./gainRules";
import { MeterErrorLine } from "./MicCheckScreen";
import { NoiseErrorLine } from "./MonitorVolumeScreen";
import "../setup.css";

export function MicGainScreen({ flow, update, forward, back }: ScreenProps) {
  const meter = useMicMeter(flow.inputDeviceId, flow.inputChannel);
  const noise = usePinkNoisePlayer(flow.outputDeviceId, flow.outputChannelL, flow.outputChannelR);
  const [hold, setHold] = useState(INITIAL_GAIN_HOLD);
  const { start } = noise;

  // The noise starts by itself on arrival; the player stops it when the screen is left. Later
  // starts are the user's, through the button.
  const startOnArrival = useEffectEvent(() => start());
  useEffect(() => {
    startOnArrival();
  }, []);

  // Keyed on the reading count, not the level, so identical readings still advance the hold.
  // A reading whose window heard nothing is no level: smoothing its −120 in would drag the level
  // out of the band and restart the hold whenever the device delivers late.
  const { readings, rmsDb, heard } = meter;
  useEffect(() => {
    if (readings === 0 || !heard) return;
    setHold((current) => nextGainHold(current, rmsDb, Date.now()));
  }, [readings, rmsDb, heard]);

  const level = shownLevel(hold);
  const next = () => {
    if (!hold.unlocked) return;
    update({ micGainLevelDb: level });
    forward();
  };

  return (
    <div className="setup-screen">
      <h2 className="setup-title">Mic input gain</h2>
      <p className="setup-line">
        Set your <em>mic preamp</em> so the bar sits in the <em>green band</em> (−24 to −18 dBFS). Hold steady ~3 s —
        Next unlocks itself.
      </p>
      <div className="setup-row">
        <button type="button" className="btn-primary" onClick={noise.toggle}>
          {noise.playing ? "■ Stop pink noise" : "▶ Play pink noise"}
        </button>
        <span className="setup-small">
          {noise.playing ? "Pink noise playing — adjust your preamp." : "If you don't hear it, press Play."}
        </span>
      </div>
      <NoiseErrorLine error={noise.error} />
      <LevelBar levelDb={level} peakDb={meter.peakDb} showTarget tip={TIP_MIC_METER} />
      <MeterErrorLine error={meter.error} />
      {tooHot(meter.peakDb) && (
        <div className="setup-panel setup-panel-red" data-testid="too-hot">
          <em>Too hot — lower your preamp.</em>
        </div>
      )}
      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!hold.unlocked} onClick={next}>
          Next →
        </button>
      </div>
    </div>
  );
}
