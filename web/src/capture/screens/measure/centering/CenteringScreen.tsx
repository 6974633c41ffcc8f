// The centering screen ("1.7" and "2.Pn.pos"): pings both speakers, lets the sidecar work out
// where the mic stands, draws it against its target and moves on once it has held there.

import { useEffect, useRef, useState } from "react";
import { useMeasurementDriver } from "../../../audio";
import { POSITION_LABEL, POSITION_OFFSET_CM, positionOfScreen } from "../../../flow/flowState";
import type { ScreenProps } from "../../../flow/screenProps";
import { postCentering } from "../../../../api/captureSessions";
import { PositionGraphic } from "../graphic/PositionGraphic";
import { TypedText } from "../graphic/TypedText";
import {
  FRESH_JUDGEMENT,
  HELP_AFTER_MS,
  STREAK_GOAL,
  centeringHeading,
  holdPlace,
  judgeReading,
  primaryLabel,
  statusText,
  streakText,
} from "./centeringRules";
import { CenteringPingLoop } from "./pingLoop";
import "../measure.css";

/** The centering ping: 0.3 s from 100 Hz to 22 kHz, played by the native side itself. */
const PING_SETTINGS = { longDurationS: 0.3, startHz: 100, endHz: 22000 };

/** "1.7" centres on the sweet-spot; "2.Pn.pos" on that position's target. */
function targetOf(flow: ScreenProps["flow"]): { targetCm: number; label: string | null } {
  const position = positionOfScreen(flow.screen);
  if (!position) return { targetCm: 0, label: null };
  const targetCm = POSITION_OFFSET_CM[position];
  return { targetCm, label: targetCm === 0 ? null : POSITION_LABEL[position] };
}

export function CenteringScreen(props: ScreenProps) {
  // Every visit starts afresh, also when the wizard reuses this component for another screen.
  return <CenteringView key={props.flow.screen} {...props} />;
}

function CenteringView({ flow, forward, back }: ScreenProps) {
  const { targetCm, label } = targetOf(flow);
  const driver = useMeasurementDriver({
    inputId: flow.inputDeviceId,
    outputId: flow.outputDeviceId,
    inputChannel: flow.inputChannel,
    chL: flow.outputChannelL,
    chR: flow.outputChannelR,
    ...PING_SETTINGS,
  });

  const [offset, setOffset] = useState<number | null>(null);
  const [streak, setStreak] = useState(0);
  const [pingError, setPingError] = useState<string | null>(null);
  const [help, setHelp] = useState(false);
  const [active, setActive] = useState(true);
  const [releasing, setReleasing] = useState(false);

  // The loop and its callbacks outlive renders; they read the latest values through refs.
  const live = useRef({ flow, driver, forward, back, targetCm });
  live.current = { flow, driver, forward, back, targetCm };
  const judgement = useRef(FRESH_JUDGEMENT);
  const helpTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const leaving = useRef(false);
  const mounted = useRef(true);

  const clearHelpTimer = () => {
    if (helpTimer.current !== undefined) clearTimeout(helpTimer.current);
    helpTimer.current = undefined;
  };

  const [loop] = useState(
    () =>
      new CenteringPingLoop({
        canPing: () => {
          const { flow: f, driver: d } = live.current;
          return !!f.sessionId && f.inputDeviceId !== "" && d.ready;
        },
        ping: async () => {
          const { flow: f, driver: d } = live.current;
          const recording = await d.playAndCaptureCentering();
          const answer = await postCentering(f.sessionId as string, {
            capture: Array.from(recording.capture),
            separation_samples: recording.separationSamples,
            sr: recording.sr,
          });
          if (typeof answer?.offset_cm !== "number" || !Number.isFinite(answer.offset_cm)) throw new Error("");
          return answer.offset_cm;
        },
        onResult: (offsetCm) => judge(offsetCm),
        onError: (text) => setPingError(text),
        release: () => live.current.driver.release(),
      }),
  );

  const leave = async (go: "forward" | "back") => {
    if (leaving.current) return;
    leaving.current = true;
    setReleasing(true);
    clearHelpTimer();
    await loop.stop();
    if (!mounted.current) return;
    if (go === "forward") live.current.forward();
    else live.current.back();
  };

  function judge(offsetCm: number) {
    const verdict = judgeReading(judgement.current, offsetCm, live.current.targetCm);
    judgement.current = verdict;
    setOffset(offsetCm);
    setStreak(verdict.streak);
    setPingError(null);
    if (verdict.inPosition) {
      clearHelpTimer();
      setHelp(false);
    } else if (helpTimer.current === undefined && !leaving.current) {
      helpTimer.current = setTimeout(() => {
        helpTimer.current = undefined;
        setHelp(true);
      }, HELP_AFTER_MS);
    }
    if (verdict.advance) void leave("forward");
  }

  useEffect(() => {
    mounted.current = true;
    loop.resume();
    return () => {
      mounted.current = false;
      clearHelpTimer();
      loop.leave();
    };
  }, [loop]);

  // The driver becomes ready just after the first render; the first ping goes out then.
  useEffect(() => {
    if (driver.ready && loop.isActive) loop.resume();
  }, [driver.ready, loop]);

  const status = statusText(offset, targetCm);
  const heading = centeringHeading(targetCm, label);

  return (
    <section className="measure-screen centering-screen">
      <TypedText text={heading} className="measure-heading" />
      <p className="measure-line">
        Slide the mic until the dot <em>holds {holdPlace(targetCm, label)}</em> for three pings.
      </p>
      <PositionGraphic mode="centering" micCm={offset ?? 0} targetCm={targetCm} />
      <p className="centering-status" role="status">
        <span className={`centering-${status.tone}`} data-testid="centering-status">
          {status.text}
        </span>
        {offset !== null && <span className="measure-faint"> {streakText(streak)}</span>}
      </p>
      {pingError && <div className="measure-box measure-amber">{pingError}</div>}
      {help && (
        <div className="measure-box centering-help" data-testid="centering-help">
          <strong>Can't hit the target?</strong>
          <ul>
            <li>
              Move the stand <em>slowly</em> — give each ping time.
            </li>
            <li>One speaker farther than the other?</li>
            <li>Headphones plugged in, blocking output?</li>
          </ul>
        </div>
      )}
      <div className="measure-buttons">
        <button type="button" className="btn-secondary" disabled={releasing} onClick={() => void leave("back")}>
          ← Back
        </button>
        <button
          type="button"
          className="btn-secondary"
          disabled={releasing}
          onClick={() => {
            if (active) loop.pause();
            else loop.resume();
            setActive(!active);
          }}
        >
          {active ? "⏸ Pause" : "▶ Resume"}
        </button>
        <button
          type="button"
          className="btn-primary"
          disabled={releasing || streak < STREAK_GOAL}
          onClick={() => void leave("forward")}
        >
          {primaryLabel(targetCm, releasing)}
        </button>
      </div>
    </section>
  );
}
