import { Fragment } from "react";
import { SCREEN_INFO, STAGES, STAGE_LABEL, type ScreenId } from "../flow/flowState";

/** The wizard's top bar: cancel, the three stage dots and the step caption. */
export function CaptureHeader({ screen, onCancel }: { screen: ScreenId; onCancel: () => void }) {
  const info = SCREEN_INFO[screen];
  const currentIndex = STAGES.indexOf(info.stage);
  return (
    <header className="capture-header">
      <button type="button" className="btn-ghost capture-cancel" aria-label="Cancel capture" onClick={onCancel}>
        <span aria-hidden="true">×</span>
        {" Cancel"}
      </button>
      <div className="capture-stages">
        <div className="capture-stage-dots">
          {STAGES.map((stage, i) => {
            const lit = i <= currentIndex;
            return (
              <Fragment key={stage}>
                <span
                  role="img"
                  className={lit ? "capture-stage-dot lit" : "capture-stage-dot"}
                  aria-label={lit ? `${STAGE_LABEL[stage]} active` : STAGE_LABEL[stage]}
                />
                {i < STAGES.length - 1 && (
                  <span className={lit ? "capture-stage-connector lit" : "capture-stage-connector"} />
                )}
              </Fragment>
            );
          })}
        </div>
        <div className="capture-stage-caption">{`Step ${info.step} of ${info.of} — ${STAGE_LABEL[info.stage]}`}</div>
      </div>
      <div className="capture-header-balance" aria-hidden="true" />
    </header>
  );
}
