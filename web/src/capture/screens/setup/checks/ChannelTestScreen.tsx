// Screen "1.4": a burst from each speaker, and the user's word on where it came from.

import type { ScreenProps } from "../../../flow/screenProps";
import { channelTestPassed, diagnose, type Side } from "./channelRules";
import { useChannelTest } from "./useChannelTest";
import "../setup.css";

const SIDES: ReadonlyArray<{ side: Side; name: string; word: string }> = [
  { side: "L", name: "Left", word: "left" },
  { side: "R", name: "Right", word: "right" },
];

export function ChannelTestScreen({ flow, forward, back }: ScreenProps) {
  const test = useChannelTest({ outputId: flow.outputDeviceId, chL: flow.outputChannelL, chR: flow.outputChannelR });
  const diagnosis = diagnose(test.answers);
  const passed = channelTestPassed(test.answers);

  return (
    <div className="setup-screen">
      <h2 className="setup-title">Channel test</h2>
      <p className="setup-line">
        A burst from each speaker — confirm <em>left plays left, right plays right.</em>
      </p>

      {SIDES.map(({ side, name, word }) => (
        <div key={side} className="setup-row" data-testid={`side-${side}`}>
          <button type="button" className="btn-secondary" onClick={() => test.play(side)}>
            ▶ Play {name}
          </button>
          <span>
            Heard it from the <em>{word}</em>?
          </span>
          <button
            type="button"
            className={test.answers[side] === "heard" ? "btn-secondary setup-btn-green" : "btn-secondary"}
            aria-pressed={test.answers[side] === "heard"}
            onClick={() => test.answer(side, "heard")}
          >
            Yes
          </button>
          <button
            type="button"
            className={test.answers[side] === "silent" ? "btn-secondary setup-btn-amber" : "btn-secondary"}
            aria-pressed={test.answers[side] === "silent"}
            onClick={() => test.answer(side, "silent")}
          >
            No
          </button>
        </div>
      ))}

      {test.playError !== null && (
        <p className="setup-bad" role="alert">
          Couldn't play the test sound: {test.playError}. Press Play to retry.
        </p>
      )}

      <div className="setup-row">
        <span className="setup-small">Not what you expected?</span>
        <button
          type="button"
          className="btn-ghost"
          aria-pressed={diagnosis === "no-audio"}
          onClick={() => test.answerBoth("nothing")}
        >
          I didn't hear anything
        </button>
        <button
          type="button"
          className="btn-ghost"
          aria-pressed={diagnosis === "same-channel"}
          onClick={() => test.answerBoth("both")}
        >
          I heard it from both speakers
        </button>
      </div>

      {diagnosis === "no-audio" && (
        <div className="setup-panel setup-panel-amber" data-testid="diagnosis">
          <em>No sound came through.</em> Check the right output device is selected, your monitors are powered on and
          not muted, and the volume is up — then play each side again.
        </div>
      )}
      {diagnosis === "swapped" && (
        <div className="setup-panel setup-panel-amber" data-testid="diagnosis">
          <em>Your speaker cables are reversed.</em> Swap L ↔ R at the speakers and retry.
        </div>
      )}
      {diagnosis === "same-channel" && (
        <div className="setup-panel setup-panel-amber" data-testid="diagnosis">
          <em>Both speakers play the same channel.</em> Route L and R to separate outputs on your interface.
        </div>
      )}

      <div className="setup-nav">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" disabled={!passed} onClick={forward}>
          Next →
        </button>
      </div>
    </div>
  );
}
