// Four peak bars at the top of the right column: the input (what the computer plays into the
// virtual device) and the output (what reaches the real output).

import { useEffect, useState } from "react";
import { systemwideMeters } from "../../systemwide/commands";
import type { SystemwideMeters } from "../../systemwide/types";
import { createMeterPoller, METER_IDLE_TEXT, METER_MARKS, ZERO_METERS, type MeterValues } from "./meterRules";
import "./controls.css";

/** Polls the meters while `active` (inside the shell, correction engaged). */
export function useLevelMeters(active: boolean, read: () => Promise<SystemwideMeters> = systemwideMeters): MeterValues {
  const [values, setValues] = useState<MeterValues>(ZERO_METERS);
  const [poller] = useState(() => createMeterPoller(() => read(), setValues));
  useEffect(() => {
    poller.setActive(active);
  }, [poller, active]);
  useEffect(() => () => poller.stop(), [poller]);
  return values;
}

function Bar({ value, label }: { value: number; label: string }) {
  return (
    <div className="cs-meter-bar-wrap">
      <div className="cs-meter-bar" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={value}>
        <div className="cs-meter-fill" style={{ height: `${(value * 100).toFixed(2)}%` }} />
      </div>
      <span className="cs-meter-channel">{label.slice(-1)}</span>
    </div>
  );
}

export function LevelMeters({ values }: { values: MeterValues }) {
  const idle = values.inL === 0 && values.inR === 0 && values.outL === 0 && values.outR === 0;
  return (
    <div className="cs-meters">
      <div className="cs-meter-row">
        <div className="cs-meter-pair">
          <div className="cs-meter-title">IN</div>
          <div className="cs-meter-bars">
            <Bar value={values.inL} label="IN L" />
            <Bar value={values.inR} label="IN R" />
          </div>
        </div>
        <div className="cs-meter-scale">
          {METER_MARKS.map((mark) => (
            <span key={mark}>{mark}</span>
          ))}
        </div>
        <div className="cs-meter-pair">
          <div className="cs-meter-title">OUT</div>
          <div className="cs-meter-bars">
            <Bar value={values.outL} label="OUT L" />
            <Bar value={values.outR} label="OUT R" />
          </div>
        </div>
      </div>
      {idle && <div className="cs-meter-idle">{METER_IDLE_TEXT}</div>}
    </div>
  );
}
