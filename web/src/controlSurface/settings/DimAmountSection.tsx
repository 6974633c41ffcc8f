// "Monitoring": how far Dim drops the level. The amount goes to the engine 120 ms after the
// first move of a burst with the latest value; closing the dialog sends a pending one at once.

import { useEffect, useRef, useState } from "react";
import { IN_SHELL } from "../../native/bridge";
import { systemwideSetDimAmount, systemwideStatus } from "../../systemwide/commands";
import { clampDimAmountDb, DIM_DEFAULT_DB, formatDimAmountDb } from "./settingsRules";

export const DIM_SEND_DELAY_MS = 120;

export function DimAmountSection({ inShell = IN_SHELL }: { inShell?: boolean }) {
  const [amount, setAmount] = useState(DIM_DEFAULT_DB);
  const held = useRef(false);
  const latest = useRef(DIM_DEFAULT_DB);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (!inShell) return undefined;
    let live = true;
    systemwideStatus().then(
      (status) => {
        if (live && !held.current) setAmount(clampDimAmountDb(status?.dim_amount_db));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [inShell]);

  // Closing the dialog unmounts the section: a scheduled send goes now instead of being lost.
  useEffect(
    () => () => {
      if (timer.current === undefined) return;
      clearTimeout(timer.current);
      timer.current = undefined;
      systemwideSetDimAmount(latest.current).catch(() => undefined);
    },
    [],
  );

  const change = (sliderValue: number) => {
    const next = clampDimAmountDb(-sliderValue);
    held.current = true;
    latest.current = next;
    setAmount(next);
    if (!inShell || timer.current !== undefined) return;
    timer.current = setTimeout(() => {
      timer.current = undefined;
      systemwideSetDimAmount(latest.current).catch(() => undefined);
    }, DIM_SEND_DELAY_MS);
  };

  return (
    <section className="settings-section">
      <h3 className="settings-heading">Monitoring</h3>
      <div className="settings-row-title">Dim amount</div>
      <div className="settings-row-line">How far Dim drops your monitoring level. Output gain is untouched.</div>
      <div className="settings-slider">
        <span className="settings-faint">{formatDimAmountDb(0)}</span>
        <input
          type="range"
          min={0}
          max={60}
          step={1}
          value={Math.abs(amount)}
          aria-label="Dim amount"
          aria-valuetext={formatDimAmountDb(amount)}
          onChange={(event) => change(Number(event.currentTarget.value))}
        />
        <span className="settings-faint">{formatDimAmountDb(-60)}</span>
        <span className="settings-value" data-testid="dim-amount-value">
          {formatDimAmountDb(amount)}
        </span>
      </div>
    </section>
  );
}
