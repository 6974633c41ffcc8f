// The Settings dialog's dim amount: how far Dim drops the monitoring level. It is a stored
// preference rather than a live control, so it is sent whatever the system-wide switch says and
// whether correction is engaged or not; the native side keeps it for the next time Dim is used.
// Closing the dialog sends a pending value at once.

import { useEffect, useRef, useState } from "react";
import { systemwideSetDimAmount, systemwideStatus } from "../../systemwide/commands";
import { swActive } from "../../systemwide/rules";
import type { SystemwideStatus } from "../../systemwide/types";
import { LIVE_SEND_MS } from "../controller/rules";
import { rangeFill } from "../../systemwide/monitoring/MonitorButtons";
import {
  clampDimAmountDb,
  DIM_DEFAULT_DB,
  DIM_MIN_DB,
  dimAmountOnStatus,
  formatDimAmountDb,
} from "../../systemwide/monitoring/monitorRules";
import "./controls.css";

export const DIM_AMOUNT_TITLE = "Dim amount";
export const DIM_AMOUNT_LINE = "How far Dim drops your monitoring level. Output gain is untouched.";

export interface DimAmountSectionProps {
  /** Inside the shell; outside it nothing is asked or sent. */
  active?: boolean;
  readStatus?: () => Promise<SystemwideStatus>;
  sendAmount?: (amountDb: number) => Promise<unknown>;
}

export function DimAmountSection({
  active = swActive(),
  readStatus = systemwideStatus,
  sendAmount = systemwideSetDimAmount,
}: DimAmountSectionProps) {
  const [amount, setAmount] = useState(DIM_DEFAULT_DB);
  const held = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef(DIM_DEFAULT_DB);
  const send = useRef(sendAmount);
  send.current = sendAmount;
  const read = useRef(readStatus);
  read.current = readStatus;
  const dispatch = useRef(() => {
    send.current(pending.current).catch(() => undefined);
  });

  useEffect(() => {
    if (!active) return undefined;
    let live = true;
    read.current().then(
      (status) => {
        if (!live) return;
        const shown = dimAmountOnStatus(status, { dimAmountHeld: held.current });
        if (shown !== null) setAmount(shown);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // Asked once when the dialog opens.
  }, [active]);

  // Closing the dialog: a scheduled send goes at once instead of being lost.
  useEffect(
    () => () => {
      if (timer.current === null) return;
      clearTimeout(timer.current);
      timer.current = null;
      dispatch.current();
    },
    [],
  );

  const change = (sliderValue: number) => {
    const next = clampDimAmountDb(-sliderValue);
    held.current = true;
    setAmount(next);
    if (!active) return;
    pending.current = next;
    if (timer.current !== null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      dispatch.current();
    }, LIVE_SEND_MS);
  };

  return (
    <div className="cs-dim-amount">
      <div className="cs-dim-title">{DIM_AMOUNT_TITLE}</div>
      <div className="cs-dim-line">{DIM_AMOUNT_LINE}</div>
      <div className="cs-dim-row">
        <input
          type="range"
          className="cs-range"
          style={rangeFill(-amount, 0, -DIM_MIN_DB)}
          min={0}
          max={-DIM_MIN_DB}
          step={1}
          value={-amount}
          aria-label={DIM_AMOUNT_TITLE}
          aria-valuetext={formatDimAmountDb(amount)}
          onChange={(event) => change(Number(event.currentTarget.value))}
        />
        <span className="cs-dim-value" data-testid="dim-amount-value">
          {formatDimAmountDb(amount)}
        </span>
      </div>
      <div className="cs-dim-scale">
        <span>{formatDimAmountDb(0)}</span>
        <span>{formatDimAmountDb(DIM_MIN_DB)}</span>
      </div>
    </div>
  );
}
