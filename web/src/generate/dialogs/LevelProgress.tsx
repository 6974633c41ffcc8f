// The level-by-level progress block, in the naming dialog and on the page. The bar eases
// towards its target so the level steps, seconds apart, read as steady movement.

import { useEffect, useId, useRef, useState } from "react";
import { BAR_STEP_MS, barStep, levelProgressView, type ProgressRecord } from "../model/levelProgress";

export const LEVEL_PROGRESS_NOTE =
  "Each level is independently optimized — they aren’t just scaled copies. The plugin’s intensity slider switches between them.";

export function LevelProgress({ progress }: { progress: ProgressRecord }) {
  const view = levelProgressView(progress);
  const [shown, setShown] = useState(0);
  const textId = useId();
  const target = useRef(view.percent);
  target.current = view.percent;

  useEffect(() => {
    const timer = setInterval(() => {
      setShown((value) => barStep(value, target.current));
    }, BAR_STEP_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <div className="gen-level-progress">
      <div className="gen-level-text" id={textId}>
        Level {view.level} / {view.total} · <span className="gen-level-label">{view.label}</span>
      </div>
      <div
        className="gen-level-track"
        role="progressbar"
        aria-labelledby={textId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(shown)}
      >
        <div className="gen-level-fill" style={{ width: `${shown}%` }} />
      </div>
      <p className="gen-level-note">{LEVEL_PROGRESS_NOTE}</p>
    </div>
  );
}
