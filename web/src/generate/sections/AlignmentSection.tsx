// What the analysis found about the two speakers' polarity and timing, and the two options to
// correct them in the filter.

import { alignmentView, type AlignmentRecord } from "../model/session";

export interface AlignmentSectionProps {
  analyzing: boolean;
  alignment: AlignmentRecord | null;
  applyPolarity: boolean;
  applyDelay: boolean;
  onApplyPolarity(on: boolean): void;
  onApplyDelay(on: boolean): void;
}

export function AlignmentSection(props: AlignmentSectionProps) {
  const { analyzing, alignment } = props;
  if (!analyzing && !alignment) return null;
  return (
    <section className="gen-section gen-alignment">
      <div className="gen-section-label">Speaker Alignment</div>
      {analyzing ? (
        <div className="gen-analyzing">
          <span className="gen-spinner" aria-hidden="true">
            ◠
          </span>
          Analyzing impulse responses…
        </div>
      ) : alignment && alignment.detected === true ? (
        <DetectedAlignment {...props} alignment={alignment} />
      ) : (
        <p className="gen-note">Alignment detection unavailable — IR data missing on one or both channels.</p>
      )}
    </section>
  );
}

function DetectedAlignment({
  alignment,
  applyPolarity,
  applyDelay,
  onApplyPolarity,
  onApplyDelay,
}: AlignmentSectionProps & { alignment: AlignmentRecord }) {
  const view = alignmentView(alignment);
  return (
    <>
      <dl className="gen-alignment-values">
        <div>
          <dt>Polarity</dt>
          <dd className={view.polarityInverted ? "gen-amber" : "gen-green"}>
            {view.polarityInverted ? "R inverted" : "In phase"}
          </dd>
        </div>
        <div>
          <dt>Inter-speaker delay</dt>
          <dd>
            <span className={view.delayOverThreshold ? "gen-amber" : undefined}>{view.delayText}</span> (
            {view.delaySide})
          </dd>
        </div>
        <div>
          <dt>Detection confidence</dt>
          <dd>{view.confidenceText}</dd>
        </div>
      </dl>
      {view.needsCorrection ? (
        <div className="gen-alignment-options">
          <p className="gen-note">Apply alignment corrections in the FIR:</p>
          <label className="gen-check">
            <input
              type="checkbox"
              checked={applyPolarity}
              disabled={!view.polarityInverted}
              onChange={(event) => onApplyPolarity(event.currentTarget.checked)}
            />
            Flip R polarity
          </label>
          <label className="gen-check">
            <input
              type="checkbox"
              checked={applyDelay}
              disabled={!view.delayOverThreshold}
              onChange={(event) => onApplyDelay(event.currentTarget.checked)}
            />
            Align timing{view.timingNote ? ` ${view.timingNote}` : ""}
          </label>
        </div>
      ) : (
        <p className="gen-green">✓ Speakers are correctly aligned — no correction needed.</p>
      )}
    </>
  );
}
