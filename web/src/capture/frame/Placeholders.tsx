import type { GuideProps } from "../flow/guideProps";
import type { ScreenProps } from "../flow/screenProps";

/** Stands in for a screen the page was not given, so the sequence can still be walked. */
export function PlaceholderScreen({ flow, forward, back }: ScreenProps) {
  return (
    <main className="capture-placeholder" data-screen={flow.screen}>
      <h1>{`Screen ${flow.screen}`}</h1>
      <div className="capture-placeholder-actions">
        <button type="button" className="btn-secondary" onClick={back}>
          ← Back
        </button>
        <button type="button" className="btn-primary" onClick={forward}>
          Next →
        </button>
      </div>
    </main>
  );
}

/** Stands in for the pre-capture guide when the page was not given one. */
export function PlaceholderGuide({ complete, exit }: GuideProps) {
  return (
    <main className="capture-placeholder" data-screen="guide">
      <h1>Before you start</h1>
      <div className="capture-placeholder-actions">
        <button type="button" className="btn-ghost" aria-label="Cancel — leave the capture flow" onClick={exit}>
          × Cancel
        </button>
        <button type="button" className="btn-primary" onClick={complete}>
          Start setup →
        </button>
      </div>
    </main>
  );
}
