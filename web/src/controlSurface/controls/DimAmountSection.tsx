// The Settings dialog's dim amount: how far Dim drops the monitoring level. It is sent whether
// correction is engaged or not, but only where the status says system-wide control exists: a
// build without it takes no changing command. Closing the dialog sends a pending value at once.

import { useEffect, useRef, useState } from "react";
import { systemwideSetDimAmount, systemwideStatus } from "../../systemwide/commands";
import { swActive } from "../../systemwide/rules";
import type { SystemwideStatus } from "../../systemwide/types";
import { LIVE_SEND_MS } from "../controller/rules";
import { clampDimAmountDb, DIM_DEFAULT_DB, DIM_MIN_DB, dimAmountOnStatus, formatDimAmountDb } from "./monitorRules";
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
  // Whether the status allows sending; a send due before the status is known waits for it.
  const allowed = useRef<"unknown" | "yes" | "no">("unknown");
  const waiting = useRef(false);
  const dispatch = useRef(() => {
    if (allowed.current === "yes") send.current(pending.current).catch(() => undefined);
    else if (allowed.current === "unknown") waiting.current = true;
  });

  useEffect(() => {
    if (!active) return undefined;
    let live = true;
    const settle = (flagEnabled: boolean) => {
      allowed.current = flagEnabled ? "yes" : "no";
      if (waiting.current) {
        waiting.current = false;
        dispatch.current();
      }
    };
    read.current().then(
      (status) => {
        settle(status.flag_enabled === true);
        if (!live) return;
        const shown = dimAmountOnStatus(status, { dimAmountHeld: held.current });
        if (shown !== null) setAmount(shown);
      },
      () => settle(false),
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
    if (!active || allowed.current === "no") return;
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
