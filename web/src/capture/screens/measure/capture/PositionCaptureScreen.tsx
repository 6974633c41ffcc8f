// The position capture screen ("2.P1", "2.P2", "2.P3"): listens to the room, counts down, runs
// the long sweeps, uploads the recording and shows the sidecar's verdict for each speaker.

import { useEffect, useRef, useState } from "react";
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
  CAPTURE_TIMEOUT_TEXT,
  COUNTDOWN_FROM,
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
  progressStep,
  reviewTexts,
  type CapturePhase,
  type Verdicts,
} from "./captureRules";
import {
  DEAD_MIC_TEXT,
  NOISE_ADVICE,
  NOISE_LISTEN_MS,
  NOISE_SAMPLE_MS,
  closeMarginNote,
  judgeNoise,
  noiseLevelDb,
  noisePanelHeading,
  noiseSample,
  type NoiseVerdict,
} from "./noiseCheck";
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

  const [phase, setPhase] = useState<CapturePhase>(completedAtEntry ? "review" : "preflight");
  const [countdown, setCountdown] = useState(COUNTDOWN_FROM);
  const [noise, setNoise] = useState<NoiseVerdict | null>(null);
  const [noiseWarning, setNoiseWarning] = useState(false);
  const [closeMargin, setCloseMargin] = useState(false);
  const [noisePanel, setNoisePanel] = useState(false);
  const [noiseRun, setNoiseRun] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [verdicts, setVerdicts] = useState<Verdicts | null>(null);
  const [progress, setProgress] = useState(0);

  const live = useRef({ meter, driver, retake, flow });
  live.current = { meter, driver, retake, flow };
  const recording = useRef<FullCapture | null>(null);
  const intent = useRef<"stop" | "retake">("stop");
  const autoStarted = useRef(false);
  const captureToken = useRef(0);
  const captureRunning = useRef(false);
  const mounted = useRef(true);

  const start = () => {
    setCountdown(COUNTDOWN_FROM);
    setError(null);
    setVerdicts(null);
    setNoise(null);
    setNoiseWarning(false);
    setCloseMargin(false);
    setNoisePanel(false);
    setProgress(0);
    setPhase("preSweepNoise");
  };

  const askRetake = () => {
    setPhase("repositioning");
    live.current.retake(position);
  };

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

  // The flow always asks for a start by itself, once per visit, unless the position was done.
  useEffect(() => {
    if (phase === "preflight" && !completedAtEntry && !autoStarted.current) {
      autoStarted.current = true;
      start();
    }
  }, [phase, completedAtEntry]);

  // The noise check: the meter's latest level every 50 ms for 1.5 s.
  useEffect(() => {
    if (phase !== "preSweepNoise" || noisePanel) return;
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
      setNoise(verdict);
      if (verdict.kind === "dead") {
        setError(DEAD_MIC_TEXT);
        setPhase("failed");
      } else if (verdict.kind === "noisy") {
        setNoiseWarning(true);
        setNoisePanel(true);
      } else {
        setNoiseWarning(false);
        setCloseMargin(verdict.kind === "close");
        setPhase("countdown");
      }
    }, NOISE_LISTEN_MS);
    return () => {
      clearInterval(sampler);
      clearTimeout(done);
    };
  }, [phase, noisePanel, noiseRun]);

  // The countdown: one step a second, the sweep at 0.
  useEffect(() => {
    if (phase !== "countdown") return;
    const timer = setInterval(() => setCountdown((n) => n - 1), 1000);
    return () => clearInterval(timer);
  }, [phase]);
  useEffect(() => {
    if (phase === "countdown" && countdown <= 0) setPhase("capturing");
  }, [phase, countdown]);

  // The capture's time-out and its time-based progress bar, from the moment it began.
  useEffect(() => {
    if (phase !== "capturing") return;
    const began = Date.now();
    setProgress(0);
    const ticker = setInterval(() => setProgress((p) => progressStep(p, Date.now() - began)), PROGRESS_TICK_MS);
    const timeout = setTimeout(() => {
      captureToken.current += 1;
      captureRunning.current = false;
      live.current.driver.cancelFullCapture();
      setError(CAPTURE_TIMEOUT_TEXT);
      setPhase("failed");
    }, CAPTURE_TIMEOUT_MS);
    return () => {
      clearInterval(ticker);
      clearTimeout(timeout);
    };
  }, [phase]);

  // The capture itself, once the driver is ready.
  useEffect(() => {
    if (phase !== "capturing" || !driver.ready || captureRunning.current) return;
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
        setPhase("uploading");
      },
      (failure: unknown) => {
        if (!settled()) return;
        if (isCancellation(failure)) {
          const retaking = intent.current === "retake";
          intent.current = "stop";
          setError(null);
          setVerdicts(null);
          if (retaking) askRetake();
          else setPhase("preflight");
          return;
        }
        setError(failureText(failure, CAPTURE_FAILED));
        setPhase("failed");
      },
    );
    // The driver object changes every render; readiness is what starts the capture.
  }, [phase, driver.ready]);

  // The upload of the recording, with the noise check's results.
  useEffect(() => {
    if (phase !== "uploading") return;
    let current = true;
    uploadPosition(live.current.flow.sessionId ?? "", position, recording.current, {
      preSweepNoiseDb: noise ? noise.noiseDb : null,
      noiseWarning,
      preSweepSnrDb: noise?.marginDb ?? null,
    }).then(
      (answer) => {
        if (!current || !mounted.current) return;
        setVerdicts(answer);
        setPhase("captured");
      },
      (failure: unknown) => {
        if (!current || !mounted.current) return;
        setError(failureText(failure, UPLOAD_FAILED));
        setPhase("failed");
      },
    );
    return () => {
      current = false;
    };
    // One upload per entry into the phase.
  }, [phase]);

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
              <button
                type="button"
                className="btn-secondary"
                onClick={() => {
                  setNoisePanel(false);
                  setNoiseRun((n) => n + 1);
                }}
              >
                ↻ Retry
              </button>
              <button
                type="button"
                className="btn-secondary"
                onClick={() => {
                  setNoisePanel(false);
                  setPhase("countdown");
                }}
              >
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
            <button type="button" className="btn-secondary" onClick={() => setPhase("preflight")}>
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
            <div className="measure-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progress)}>
              <div style={{ width: `${progress}%` }} />
            </div>
          </>
        )}
        {phase === "uploading" && <p className="measure-line">Processing capture…</p>}
        {phase === "captured" && bothPassed(verdicts) && <CapturedPanel position={position} flagged={noiseWarning} onNext={forward} onRetake={askRetake} />}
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
