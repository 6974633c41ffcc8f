// The position capture screen ("2.P1", "2.P2", "2.P3"): listens to the room, counts down, runs
// the long sweeps, uploads the recording and shows the sidecar's verdict for each speaker.

import { useEffect, useEffectEvent, useReducer, useRef, useState } from "react";
import { useMeasurementDriver, useMicMeter, type FullCapture } from "../../../audio";
import { POSITION_OFFSET_CM, POSITIONS, positionOfScreen, type PositionName } from "../../../flow/flowState";
import type { ScreenProps } from "../../../flow/screenProps";
import { uploadPosition } from "../../../upload";
import { TIP_POSITIONS } from "../../../../shared/tips";
import { Tooltip } from "../../../../shared/tooltips";
import { PositionGraphic } from "../graphic/PositionGraphic";
import { captureMode } from "../graphic/graphicRules";
import { TypedText } from "../graphic/TypedText";
import {
  CAPTURE_FAILED,
  CAPTURE_TIMEOUT_MS,
  LONG_SWEEP_S,
  PROGRESS_TICK_MS,
  QUALITY_FLAGGED,
  RETURN_TO_CENTRE,
  REVIEW_NOTE,
  UPLOAD_FAILED,
  bothPassed,
  capturedTexts,
  failureLines,
  failureText,
  isCancellation,
  placeText,
  reviewTexts,
} from "./captureRules";
import {
  NOISE_ADVICE,
  NOISE_LISTEN_MS,
  NOISE_SAMPLE_MS,
  closeMarginNote,
  judgeNoise,
  noiseLevelDb,
  noisePanelHeading,
  noiseSample,
} from "./noiseCheck";
import { captureReducer, entryAction, initialCaptureState } from "./phaseTable";
import "../measure.css";

export function PositionCaptureScreen(props: ScreenProps) {
  // Every visit starts afresh, also when the wizard reuses this component for another screen.
  return <PositionCaptureView key={props.flow.screen} {...props} />;
}

function PositionCaptureView({ flow, forward, retake, cancel }: ScreenProps) {
  const position: PositionName = positionOfScreen(flow.screen) ?? "P1";
  const [completedAtEntry] = useState(() => flow.completedPositions.includes(position));
  const meter = useMicMeter(flow.inputDeviceId, flow.inputChannel);
  const driver = useMeasurementDriver({
    inputId: flow.inputDeviceId,
    outputId: flow.outputDeviceId,
    inputChannel: flow.inputChannel,
    chL: flow.outputChannelL,
    chR: flow.outputChannelR,
    longDurationS: LONG_SWEEP_S,
  });

  // One reducer moves the screen through the phase table; the effects below only run what a
  // phase does on entry and report back what happened.
  const [state, dispatch] = useReducer(captureReducer, completedAtEntry, initialCaptureState);
  const { phase, countdown, noise, noiseWarning, closeMargin, noisePanel, error, verdicts, progress } = state;

  const live = useRef({ meter, driver, retake, flow });
  live.current = { meter, driver, retake, flow };
  const recording = useRef<FullCapture | null>(null);
  const intent = useRef<"stop" | "retake">("stop");
  const captureToken = useRef(0);
  const captureRunning = useRef(false);
  const mounted = useRef(true);

  const start = () => dispatch({ type: "start" });
  const askRetake = () => dispatch({ type: "retake" });

  const cancelCapture = (why: "stop" | "retake") => {
    intent.current = why;
    live.current.driver.cancelFullCapture();
  };

  // Leaving always cancels: a capture still running must not hold the device.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      captureToken.current += 1;
      live.current.driver.cancelFullCapture();
    };
  }, []);

  // The entry action of each phase, once per entry (see phaseTable).
  const action = entryAction(state);
  const entry = state.entry;
  // Runs on entering a phase only, with the values as the entry settled them.
  const enterPhase = useEffectEvent((): (() => void) | undefined => {
    switch (action) {
      case "listen": {
        // The noise check: the meter's latest level every 50 ms for 1.5 s.
        const amplitudes: number[] = [];
        const sampler = setInterval(() => {
          const amplitude = noiseSample(live.current.meter);
          if (amplitude !== null) amplitudes.push(amplitude);
        }, NOISE_SAMPLE_MS);
        const done = setTimeout(() => {
          clearInterval(sampler);
          const verdict = judgeNoise(
            noiseLevelDb(amplitudes),
            live.current.flow.micGainLevelDb,
            live.current.meter.error !== null,
          );
          dispatch({ type: "noise-judged", verdict });
        }, NOISE_LISTEN_MS);
        return () => {
          clearInterval(sampler);
          clearTimeout(done);
        };
      }
      case "count-down": {
        // One step a second, the sweep at 0.
        const timer = setInterval(() => dispatch({ type: "countdown-tick" }), 1000);
        return () => clearInterval(timer);
      }
      case "capture": {
        // The capture's time-out and its time-based progress bar, from the moment it began.
        const began = Date.now();
        const ticker = setInterval(
          () => dispatch({ type: "progress-tick", elapsedMs: Date.now() - began }),
          PROGRESS_TICK_MS,
        );
        const timeout = setTimeout(() => {
          captureToken.current += 1;
          captureRunning.current = false;
          live.current.driver.cancelFullCapture();
          dispatch({ type: "timed-out" });
        }, CAPTURE_TIMEOUT_MS);
        return () => {
          clearInterval(ticker);
          clearTimeout(timeout);
        };
      }
      case "upload": {
        // The recording, with the noise check's results.
        let current = true;
        uploadPosition(live.current.flow.sessionId ?? "", position, recording.current, {
          preSweepNoiseDb: noise ? noise.noiseDb : null,
          noiseWarning,
          preSweepSnrDb: noise?.marginDb ?? null,
        }).then(
          (answer) => {
            if (!current || !mounted.current) return;
            dispatch({ type: "uploaded", verdicts: answer });
          },
          (failure: unknown) => {
            if (!current || !mounted.current) return;
            dispatch({ type: "upload-failed", error: failureText(failure, UPLOAD_FAILED) });
          },
        );
        return () => {
          current = false;
        };
      }
      case "ask-retake":
        live.current.retake(position);
        return undefined;
      default:
        return undefined;
    }
  });
  useEffect(() => enterPhase(), [entry]);

  // The capture itself, once the driver is ready.
  // The driver object changes every render; readiness is what starts the capture.
  const startCapture = useEffectEvent(() => {
    captureRunning.current = true;
    const token = ++captureToken.current;
    const settled = () => {
      if (token !== captureToken.current || !mounted.current) return false;
      captureRunning.current = false;
      return true;
    };
    driver.playAndCaptureFull().then(
      (result) => {
        if (!settled()) return;
        recording.current = result;
        dispatch({ type: "recorded" });
      },
      (failure: unknown) => {
        if (!settled()) return;
        if (isCancellation(failure)) {
          const retaking = intent.current === "retake";
          intent.current = "stop";
          dispatch({ type: "capture-cancelled", retake: retaking });
          return;
        }
        dispatch({ type: "capture-failed", error: failureText(failure, CAPTURE_FAILED) });
      },
    );
  });
  useEffect(() => {
    if (phase !== "capturing" || !driver.ready || captureRunning.current) return;
    startCapture();
  }, [phase, driver.ready]);

  const where = placeText(position);
  const counting = phase === "countdown";
  const closeNote = (phase === "countdown" || phase === "capturing") && closeMargin && noise?.marginDb != null;

  return (
    <section className="measure-screen measure-capture-screen">
      <Tooltip label={TIP_POSITIONS} side="bottom" as="div" className="measure-position-dots">
        {POSITIONS.map((p) => (
          <span
            key={p}
            data-testid={`dot-${p}`}
            className={[
              "measure-position-dot",
              flow.completedPositions.includes(p) ? "done" : p === position ? "current" : null,
            ]
              .filter(Boolean)
              .join(" ")}
          >
            {p}
          </span>
        ))}
      </Tooltip>
      <h2 className="measure-heading">
        Capturing {position} <small>({where})</small>
      </h2>
      <PositionGraphic
        mode={captureMode(position)}
        micCm={POSITION_OFFSET_CM[position]}
        targetCm={POSITION_OFFSET_CM[position]}
        overlay={
          counting ? (
            <div className="measure-overlay" role="status">
              <span>Do not move</span>
            </div>
          ) : null
        }
      />
      {closeNote && (
        <div className="measure-box measure-amber" data-testid="close-note">
          {closeMarginNote(noise?.marginDb as number)}
        </div>
      )}
      <div className="measure-capture-panel" data-phase={phase}>
        {phase === "preflight" && (
          <>
            <TypedText text={`Place the mic ${where}.`} as="p" className="measure-line" />
            {position !== "P1" && (
              <p className="measure-line">
                Always measure from the <em>centre sweet-spot</em>
                {RETURN_TO_CENTRE}
              </p>
            )}
            <p className="measure-line">
              Press start, then <em>stay quiet and still</em> — ~1 min.
            </p>
            <div className="measure-buttons">
              <button type="button" className="btn-primary" onClick={start}>
                ▶ Start ({position})
              </button>
              <button type="button" className="btn-secondary" onClick={cancel}>
                Cancel
              </button>
            </div>
          </>
        )}
        {phase === "preSweepNoise" && !noisePanel && <p className="measure-line">Listening for room noise…</p>}
        {phase === "preSweepNoise" && noisePanel && noise && (
          <div className="measure-box measure-amber" data-testid="noise-panel">
            <strong>{noisePanelHeading(noise)}</strong>
            <p>{NOISE_ADVICE}</p>
            <div className="measure-buttons">
              <button type="button" className="btn-secondary" onClick={() => dispatch({ type: "noise-retry" })}>
                ↻ Retry
              </button>
              <button type="button" className="btn-secondary" onClick={() => dispatch({ type: "use-anyway" })}>
                Use anyway
              </button>
            </div>
          </div>
        )}
        {phase === "countdown" && (
          <>
            <div className="measure-countdown" data-testid="countdown">
              {countdown}
            </div>
            <p className="measure-line">Stay quiet — sweep in {countdown}s.</p>
            <button type="button" className="btn-secondary" onClick={() => dispatch({ type: "cancel-countdown" })}>
              Cancel
            </button>
          </>
        )}
        {phase === "capturing" && (
          <>
            <div className="measure-buttons">
              <button type="button" className="btn-secondary" onClick={() => cancelCapture("retake")}>
                Retake
              </button>
              <button type="button" className="btn-secondary" onClick={() => cancelCapture("stop")}>
                Stop
              </button>
            </div>
            <p className="measure-line">
              Measuring — tone, then left/right sweeps. <em>Stay quiet, don't move the mic.</em>
            </p>
            <small className="measure-faint">~1 min.</small>
            <div
              className="measure-progress"
              role="progressbar"
              aria-label="Capture progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(progress)}
            >
              <div style={{ width: `${progress}%` }} />
            </div>
          </>
        )}
        {phase === "uploading" && <p className="measure-line">Processing capture…</p>}
        {phase === "captured" && bothPassed(verdicts) && (
          <CapturedPanel position={position} flagged={noiseWarning} onNext={forward} onRetake={askRetake} />
        )}
        {((phase === "captured" && !bothPassed(verdicts)) || phase === "failed") && (
          <div className="measure-box measure-red" data-testid="capture-failed">
            <em>Capture failed.</em>
            <ul>
              {failureLines(error, verdicts).map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
            <button type="button" className="btn-secondary" onClick={askRetake}>
              Retake
            </button>
          </div>
        )}
        {phase === "review" && (
          <>
            <p className="measure-line measure-green">{reviewTexts(position).heading}</p>
            <p className="measure-line">{REVIEW_NOTE}</p>
            <div className="measure-buttons">
              <button type="button" className="btn-primary" onClick={forward}>
                {reviewTexts(position).keepButton}
              </button>
              <button type="button" className="btn-secondary" onClick={askRetake}>
                ↻ Retake {position}
              </button>
            </div>
          </>
        )}
        {phase === "repositioning" && <p className="measure-line">Back to the centring…</p>}
      </div>
    </section>
  );
}

function CapturedPanel(props: { position: PositionName; flagged: boolean; onNext: () => void; onRetake: () => void }) {
  const texts = capturedTexts(props.position);
  return (
    <>
      <p className="measure-line measure-green">{texts.heading}</p>
      {props.flagged && <p className="measure-line measure-amber">{QUALITY_FLAGGED}</p>}
      <p className="measure-line">{texts.moveOn}</p>
      <div className="measure-buttons">
        <button type="button" className="btn-primary" onClick={props.onNext}>
          {texts.nextButton}
        </button>
        <button type="button" className="btn-secondary" onClick={props.onRetake}>
          ↻ Retake {props.position}
        </button>
      </div>
    </>
  );
}
