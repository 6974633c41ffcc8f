// Screen "1.3": which measurement mic, and its calibration.

import { useRef } from "react";
import type { ScreenProps } from "../../../flow/screenProps";
import { CAL_FILES_URL, micGuideUrl } from "../../../../shared/guide";
import { entrySummary, micButtonLabel, micCalOf } from "./micRules";
import { useMicCalibration } from "./useMicCalibration";
import "../setup.css";

export const GENERIC_MIC_TEXT =
  "ECM8000s aren't individually calibrated — no personal file exists. Sonmerith will use a typical ECM8000 curve. Expect a slightly lower confidence score; that's honesty, not a malfunction.";
export const OTHER_MIC_TEXT =
  "Import your mic's calibration file (.txt or .cal) — a 90° (pointing-up) file if your vendor offers angles.";
export const NO_CAL_TEXT =
  "You can still capture — correction stays safe, but fine accuracy in the highs is reduced. Your confidence score will reflect it. You can add a calibration file any time later.";
export const BAD_FILE_TEXT =
  "We couldn't read this file — calibration files are plain text, one frequency and one dB value per line.";

export function MicCalibrationScreen({ flow, update, forward, back }: ScreenProps) {
  const mic = useMicCalibration(flow.sessionId);
  const picker = useRef<HTMLInputElement | null>(null);
  const pickFile = () => picker.current?.click();
  const onFile = (event: React.ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Reset so that choosing the same file again still reports a change.
    event.target.value = "";
    if (!file || mic.selection === null) return;
    mic.runImport({ micId: mic.selection, file });
  };
  const withoutCalibration = () => mic.runImport({ micId: "none" });
  const selectedMic = mic.mics.find((m) => m.id === mic.selection);
  const choosing = mic.phase === "A" || mic.phase === "C";

  const next = () => {
    if (!mic.ready || mic.entry === null) return;
    update({ micCal: micCalOf(mic.entry) });
    forward();
  };

  const choiceClass = (id: string) => (mic.selection === id ? "btn-secondary setup-btn-on" : "btn-secondary");

  return (
    <div className="setup-screen">
      <h2 className="setup-title">Mic + calibration</h2>
      <p className="setup-line">
        Aim it <em>straight up (90°)</em>. Which measurement mic are you using?
      </p>
      <input
        ref={picker}
        type="file"
        accept=".txt,.cal"
        className="setup-hidden-input"
        data-testid="cal-file-input"
        onChange={onFile}
      />

      {mic.phase === "loading" && <p className="setup-small">Checking your saved mic…</p>}
      {mic.phase === "C" && (
        <div className="setup-panel setup-panel-amber">Your saved calibration couldn't be read — import it again.</div>
      )}

      {mic.ready && mic.entry && (
        <div className="setup-row">
          <span className="setup-good" data-testid="mic-summary">
            ✓ {entrySummary(mic.entry)}
          </span>
          <button type="button" className="btn-ghost" onClick={mic.change}>
            Change
          </button>
        </div>
      )}
      {mic.ready &&
        mic.warnings.map((w, i) => (
          <div key={`${w.code}-${i}`} className="setup-row setup-warn" data-testid="mic-warning">
            <span>⚠ {w.message}</span>
            <button type="button" className="btn-ghost" disabled={mic.busy} onClick={pickFile}>
              Re-pick file
            </button>
          </div>
        ))}

      {choosing && (
        <>
          <div className="setup-row" role="group" aria-label="Measurement mic">
            {mic.mics.map((m) => (
              <button
                key={m.id}
                type="button"
                className={choiceClass(m.id)}
                aria-pressed={mic.selection === m.id}
                onClick={() => mic.select(m.id)}
              >
                {micButtonLabel(m)}
                {m.trusted && (
                  <span className="setup-trusted" data-testid="mic-trusted">
                    ★ <small>trusted</small>
                  </span>
                )}
              </button>
            ))}
            <button
              type="button"
              className={choiceClass("other")}
              aria-pressed={mic.selection === "other"}
              onClick={() => mic.select("other")}
            >
              Other calibrated mic
            </button>
            <button
              type="button"
              className={choiceClass("none")}
              aria-pressed={mic.selection === "none"}
              onClick={() => mic.select("none")}
            >
              I don't have a calibration file
            </button>
          </div>

          {selectedMic && selectedMic.cal_source === "generic" && (
            <div className="panel-inset setup-stack" data-testid="mic-panel">
              <p className="setup-line">{GENERIC_MIC_TEXT}</p>
              <div className="setup-row">
                <button
                  type="button"
                  className="btn-primary"
                  disabled={mic.busy}
                  onClick={() => mic.runImport({ micId: selectedMic.id, useGeneric: true })}
                >
                  Use typical curve
                </button>
                <button type="button" className="btn-secondary" disabled={mic.busy} onClick={pickFile}>
                  I have a calibrated file for this unit…
                </button>
              </div>
            </div>
          )}
          {selectedMic && selectedMic.cal_source !== "generic" && (
            <div className="panel-inset setup-stack" data-testid="mic-panel">
              <p className="setup-line">{selectedMic.acquire_hint}</p>
              {selectedMic.angle_note && <p className="setup-line">{selectedMic.angle_note}</p>}
              <div className="setup-row">
                <a href={micGuideUrl(selectedMic.id)} target="_blank" rel="noreferrer">
                  Get my file →
                </a>
                <button type="button" className="btn-primary" disabled={mic.busy} onClick={pickFile}>
                  Import file…
                </button>
              </div>
            </div>
          )}
          {mic.selection === "other" && (
            <div className="panel-inset setup-stack" data-testid="mic-panel">
              <p className="setup-line">{OTHER_MIC_TEXT}</p>
              <button type="button" className="btn-primary" disabled={mic.busy} onClick={pickFile}>
                Import file…
              </button>
            </div>
          )}
          {mic.selection === "none" && (
            <div className="panel-inset setup-stack" data-testid="mic-panel">
              <p className="setup-line">{NO_CAL_TEXT}</p>
              <button type="button" className="btn-primary" disabled={mic.busy} onClick={withoutCalibration}>
                Continue without
              </button>
            </div>
          )}
        </>
      )}

      {mic.importError !== null && (
        <div className="setup-panel setup-panel-red" data-testid="import-error">
          <p className="setup-bad">{BAD_FILE_TEXT}</p>
          <p className="setup-small">({mic.importError})</p>
          <div className="setup-row">
            <a href={CAL_FILES_URL} target="_blank" rel="noreferrer">
              See what a cal file looks like →
            </a>
            <button type="button" className="btn-secondary" disabled={mic.busy} onClick={pickFile}>
              Try another file
            </button>
            <button type="button" className="btn-secondary" disabled={mic.busy} onClick={withoutCalibration}>
              Continue without calibration
            </button>
          </div>
        </div>
      )}

      {mic.busy && <p className="setup-small">Importing…</p>}

      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!mic.ready} onClick={next}>
          Next →
        </button>
      </div>
    </div>
  );
}
