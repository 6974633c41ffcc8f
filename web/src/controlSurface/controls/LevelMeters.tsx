// Four peak bars at the top of the right column: the input (what the computer plays into the
// virtual device) and the output (what reaches the real output).
//
// Twenty readings a second go straight to the bars: each fill is scaled with a transform (no
// layout) and written only when it changed, so a reading re-renders nothing else on the page.
// A reading sets no React state. The idle caption follows `active`, not the levels: engaged with
// nothing playing, every bar stands at 0 and correction is still engaged.

import { useEffect, useRef, useState } from "react";
import { documentVisibility, type PageVisibility } from "../../shared/pageVisibility";
import { systemwideMeters } from "../../systemwide/commands";
import type { SystemwideMeters } from "../../systemwide/types";
import { createMeterPoller, METER_IDLE_TEXT, METER_MARKS, type MeterValues } from "./meterRules";
import "./controls.css";

const CHANNELS = [
  ["inL", "IN L"],
  ["inR", "IN R"],
  ["outL", "OUT L"],
  ["outR", "OUT R"],
] as const;

type Channel = (typeof CHANNELS)[number][0];

/** What a bar shows for a value: the fill's scale and the meter's reading, both rounded. */
export function barReading(value: number): { scale: string; now: string } {
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return { scale: `scaleY(${v.toFixed(4)})`, now: String(Number(v.toFixed(3))) };
}

interface BarNodes {
  meter: HTMLDivElement | null;
  fill: HTMLDivElement | null;
  shown: string;
}

function Bar({
  label,
  bars,
  channel,
}: {
  label: string;
  bars: { current: Record<Channel, BarNodes> };
  channel: Channel;
}) {
  const zero = barReading(0);
  return (
    <div className="cs-meter-bar-wrap">
      <div
        className="cs-meter-bar"
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={0}
        ref={(el) => {
          bars.current[channel].meter = el;
        }}
      >
        <div
          className="cs-meter-fill"
          style={{ transform: zero.scale }}
          ref={(el) => {
            bars.current[channel].fill = el;
          }}
        />
      </div>
      <span className="cs-meter-channel">{label.slice(-1)}</span>
    </div>
  );
}

/**
 * The meters, polling `systemwide_meters` every 50 ms while `active` (inside the shell,
 * correction engaged) and the page is shown.
 */
export function LevelMeters({
  active,
  read = systemwideMeters,
  visibility = documentVisibility,
}: {
  active: boolean;
  read?: () => Promise<SystemwideMeters>;
  visibility?: PageVisibility;
}) {
  const bars = useRef<Record<Channel, BarNodes>>({
    inL: { meter: null, fill: null, shown: barReading(0).scale },
    inR: { meter: null, fill: null, shown: barReading(0).scale },
    outL: { meter: null, fill: null, shown: barReading(0).scale },
    outR: { meter: null, fill: null, shown: barReading(0).scale },
  });
  const [poller] = useState(() =>
    createMeterPoller(
      () => read(),
      (values: MeterValues) => {
        for (const [key] of CHANNELS) {
          const bar = bars.current[key];
          const { scale, now } = barReading(values[key]);
          if (scale === bar.shown) continue;
          bar.shown = scale;
          bar.fill?.style.setProperty("transform", scale);
          bar.meter?.setAttribute("aria-valuenow", now);
        }
      },
      visibility,
    ),
  );
  useEffect(() => {
    poller.setActive(active);
  }, [poller, active]);
  useEffect(() => () => poller.stop(), [poller]);

  return (
    <div className="cs-meters">
      <div className="cs-meter-row">
        <div className="cs-meter-pair">
          <div className="cs-meter-title">IN</div>
          <div className="cs-meter-bars">
            <Bar label="IN L" bars={bars} channel="inL" />
            <Bar label="IN R" bars={bars} channel="inR" />
          </div>
        </div>
        <div className="cs-meter-scale">
          <div className="cs-meter-unit">dB</div>
          <div className="cs-meter-marks">
            {METER_MARKS.map((mark) => (
              <span key={mark}>{mark}</span>
            ))}
          </div>
        </div>
        <div className="cs-meter-pair">
          <div className="cs-meter-title">OUT</div>
          <div className="cs-meter-bars">
            <Bar label="OUT L" bars={bars} channel="outL" />
            <Bar label="OUT R" bars={bars} channel="outR" />
          </div>
        </div>
      </div>
      {!active && <div className="cs-meter-idle">{METER_IDLE_TEXT}</div>}
    </div>
  );
}
