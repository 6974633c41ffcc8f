// The measurement quality screen ("3"): asks the sidecar to qualify the capture once per visit
// and shows the tier, the confidence and the scores; from here the user continues to generate,
// retakes a position, or cancels.

import { useEffect, useRef, useState } from "react";
import { POSITIONS, type PositionName } from "../../../flow/flowState";
import type { ScreenProps } from "../../../flow/screenProps";
import { postQualify } from "../../../../api/captureSessions";
import { capabilityTierLabel } from "../../../../shared/capability";
import { useModalDialog } from "../../../../shared/modalDialog";
import { TIP_CAPABILITY } from "../../../../shared/tips";
import { Tooltip } from "../../../../shared/tooltips";
import { failureText } from "../capture/captureRules";
import {
  QUALIFY_FAILED,
  QUALITY_INTRO,
  REDO_NOTE,
  RETAKE_HINTS,
  isMissingRefusal,
  missingNote,
  missingPositions,
  readQualification,
  shownScores,
  type Qualification,
} from "./qualityRules";
import "../measure.css";

export function QualityScreen(props: ScreenProps) {
  // Every visit qualifies anew.
  return <QualityView key={props.flow.screen} {...props} />;
}

function QualityView({ flow, forward, retake, cancel }: ScreenProps) {
  const [answer, setAnswer] = useState<Qualification | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const sessionId = flow.sessionId ?? "";

  useEffect(() => {
    let live = true;
    postQualify(sessionId).then(
      (a: unknown) => {
        if (live) setAnswer(readQualification(a));
      },
      (failure: unknown) => {
        if (live) setError(failureText(failure, QUALIFY_FAILED));
      },
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  if (error !== null) {
    const missing = missingPositions(flow.completedPositions);
    if (isMissingRefusal(error, missing)) {
      return (
        <section className="measure-screen quality-screen">
          <h2 className="measure-heading">Measurement quality</h2>
          <div className="measure-box measure-amber" data-testid="missing-note">
            {missingNote(missing)}
          </div>
          <div className="measure-buttons">
            {missing.map((p) => (
              <button key={p} type="button" className="btn-primary" onClick={() => retake(p)}>
                Capture {p}
              </button>
            ))}
            <button type="button" className="btn-secondary" onClick={cancel}>
              Cancel
            </button>
          </div>
        </section>
      );
    }
    return (
      <section className="measure-screen quality-screen">
        <h2 className="measure-heading">Measurement quality</h2>
        <div className="measure-box measure-red" data-testid="quality-error">
          {error}
        </div>
        <div className="measure-buttons">
          <button type="button" className="btn-secondary" onClick={cancel}>
            Cancel
          </button>
        </div>
      </section>
    );
  }

  if (answer === null) {
    return (
      <section className="measure-screen quality-screen">
        <p className="measure-line">Qualifying…</p>
      </section>
    );
  }

  const redo = answer.capability === "redo";
  return (
    <section className="measure-screen quality-screen">
      <h2 className="measure-heading">Measurement quality</h2>
      <p className="measure-line" data-testid="quality-summary">
        {QUALITY_INTRO}{" "}
        <Tooltip label={TIP_CAPABILITY} as="span" wrapperClassName="relative quality-tier">
          <span className="measure-accent">{capabilityTierLabel(answer.capability)}</span>
        </Tooltip>{" "}
        · <span className="measure-accent">{answer.confidence.toFixed(2)}</span> confidence
      </p>
      <div className="quality-rows">
        {shownScores(answer.dimensions).map((row) => (
          <div key={row.key} className="quality-row" data-testid={`score-${row.key}`}>
            <Tooltip label={row.tip} as="span">
              <span className="quality-label">{row.label}</span>
            </Tooltip>
            <div className="quality-bar">
              <div data-testid="quality-fill" style={{ width: `${row.fill}%` }} />
            </div>
            <span className="quality-value">{row.text}</span>
          </div>
        ))}
      </div>
      {answer.warnings.length > 0 && (
        <div className="measure-box measure-amber" data-testid="quality-warnings">
          {answer.warnings.map((w, i) => (
            <div key={i}>{w}</div>
          ))}
        </div>
      )}
      {redo && <div className="measure-box measure-amber">{REDO_NOTE}</div>}
      <div className="measure-buttons">
        <button type="button" className="btn-secondary" onClick={() => setDialog(true)}>
          ↻ Retake any position
        </button>
        <button type="button" className="btn-primary" disabled={redo} onClick={forward}>
          Continue →
        </button>
      </div>
      {dialog && (
        <RetakeDialog
          completed={flow.completedPositions}
          onPick={(p) => {
            setDialog(false);
            retake(p);
          }}
          onCancel={() => setDialog(false)}
        />
      )}
    </section>
  );
}

function RetakeDialog({
  completed,
  onPick,
  onCancel,
}: {
  completed: readonly PositionName[];
  onPick(position: PositionName): void;
  onCancel(): void;
}) {
  // Cancel takes the focus: an Enter pressed at once must not start over a captured position.
  const cancelButton = useRef<HTMLButtonElement | null>(null);
  const panel = useModalDialog(true, { onEscape: onCancel, initialFocus: cancelButton });
  return (
    <div className="quality-dialog">
      <div role="dialog" aria-modal="true" aria-labelledby="quality-retake-title" ref={panel}>
        <h3 id="quality-retake-title">Retake which position?</h3>
        <p className="measure-line">Other captured positions are preserved.</p>
        <div className="quality-positions">
          {POSITIONS.map((p) => (
            <button
              key={p}
              type="button"
              className="btn-secondary"
              disabled={!completed.includes(p)}
              onClick={() => onPick(p)}
            >
              <span>{p}</span>
              <small className="measure-faint">{RETAKE_HINTS[p]}</small>
            </button>
          ))}
        </div>
        <button type="button" className="btn-ghost" onClick={onCancel} ref={cancelButton}>
          Cancel
        </button>
      </div>
    </div>
  );
}
