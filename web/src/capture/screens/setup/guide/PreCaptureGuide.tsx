// The optional two-page guide shown before the first set-up screen. The flow decides whether it
// appears; the guide only reports completion (Skip or the last page) and exit (Cancel).

import { useState } from "react";
import { useStepFocus } from "../../../../shared/focusMove";
import type { GuideProps } from "../../../flow/guideProps";
import { clampPage, readGuideDismissed, writeGuideDismissed } from "./guideRules";
import { GUIDE_PAGES, MIC_CAPTION, MIC_COMMON, MIC_PARAGRAPH, NEEDS_CARDS, NEEDS_INTRO } from "./guidePages";
import { PlacementIllustration } from "./PlacementIllustration";
import "../setup.css";

export function PreCaptureGuide({ complete, exit }: GuideProps) {
  const count = GUIDE_PAGES.length;
  const [index, setIndex] = useState(0);
  // The box shows the flag as read when the guide opened, then follows the user's own clicks.
  const [dismissed, setDismissed] = useState(readGuideDismissed);
  const current = clampPage(index, count);
  const page = GUIDE_PAGES[current] ?? GUIDE_PAGES[0]!;
  const last = current === count - 1;
  // A new page takes the focus to its title, never leaving it on a button that changed under it.
  const root = useStepFocus<HTMLDivElement>(current);

  const goBack = () => {
    if (current === 0) exit();
    else setIndex(clampPage(current - 1, count));
  };
  const goNext = () => {
    if (last) complete();
    else setIndex(clampPage(current + 1, count));
  };
  const toggleDismissed = (on: boolean) => {
    writeGuideDismissed(on);
    setDismissed(on);
  };

  return (
    <div className="setup-guide" ref={root}>
      <header className="setup-guide-header">
        <button type="button" className="btn-ghost" aria-label="Cancel — leave the capture flow" onClick={exit}>
          <span aria-hidden="true">×</span> Cancel
        </button>
        <div className="setup-guide-progress">
          <div className="setup-dots">
            {GUIDE_PAGES.map((p, i) => (
              <span key={p.id} className="setup-dot-wrap">
                <span className={i <= current ? "setup-dot lit" : "setup-dot"} data-testid="guide-dot" />
                {i < count - 1 && (
                  <span
                    className={i < current ? "setup-connector lit" : "setup-connector"}
                    data-testid="guide-connector"
                  />
                )}
              </span>
            ))}
          </div>
          <div className="setup-guide-count" data-testid="guide-progress">
            {current + 1} of {count}
          </div>
        </div>
        <button type="button" className="btn-ghost" onClick={complete}>
          Skip →
        </button>
      </header>

      <section className="setup-guide-body">
        <p className="setup-eyebrow">{page.eyebrow}</p>
        <h2 className="setup-title" data-testid="guide-title" data-step-heading="">
          {page.title}
        </h2>
        {page.id === "needs" ? (
          <>
            <p className="setup-line">{NEEDS_INTRO}</p>
            <div className="setup-cards">
              {NEEDS_CARDS.map((card) => (
                <div key={card.label} className="panel-sm setup-card">
                  <div className="setup-card-label">{card.label}</div>
                  <div className="setup-card-detail">{card.detail}</div>
                </div>
              ))}
            </div>
          </>
        ) : (
          <>
            <p className="setup-line">{MIC_PARAGRAPH}</p>
            <p className="setup-boxed">{MIC_COMMON}</p>
            <PlacementIllustration />
            <p className="setup-caption">{MIC_CAPTION}</p>
          </>
        )}
      </section>

      <div className="setup-actions">
        {current > 0 ? (
          <button type="button" className="btn-secondary" onClick={goBack}>
            ← Back
          </button>
        ) : (
          <span />
        )}
        <button type="button" className="btn-primary" onClick={goNext}>
          {last ? "Start setup →" : "Next →"}
        </button>
        <span />
      </div>
      <label className="setup-check">
        <input type="checkbox" checked={dismissed} onChange={(e) => toggleDismissed(e.target.checked)} /> Don't show
        this again
      </label>
    </div>
  );
}
