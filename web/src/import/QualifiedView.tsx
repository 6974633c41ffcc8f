import { MAX_NOTES_SHOWN, type QualificationSummary } from "./summary";

export const RING_CIRCUMFERENCE = 327;
const RING_RADIUS = RING_CIRCUMFERENCE / (2 * Math.PI);

const clamp01 = (value: number): number => Math.min(1, Math.max(0, value));

/** The confidence ring, drawn clockwise from the top to the share of its circumference. */
function ConfidenceRing({ confidence }: { confidence: number }) {
  const drawn = RING_CIRCUMFERENCE * clamp01(confidence);
  return (
    <svg className="imp-ring" width="128" height="128" viewBox="0 0 128 128" aria-hidden="true">
      <circle cx="64" cy="64" r={RING_RADIUS} className="imp-ring-track" />
      <circle
        cx="64"
        cy="64"
        r={RING_RADIUS}
        className="imp-ring-fill"
        data-testid="imp-ring-fill"
        strokeDasharray={RING_CIRCUMFERENCE}
        strokeDashoffset={RING_CIRCUMFERENCE - drawn}
        transform="rotate(-90 64 64)"
      />
    </svg>
  );
}

function Tile({ title, value, sub }: { title: string; value: string; sub: string }) {
  return (
    <div className="imp-tile neu-flat" data-testid={`tile-${title}`}>
      <span className="imp-tile-title">{title}</span>
      <span className="imp-tile-value">{value}</span>
      <span className="imp-tile-sub">{sub}</span>
    </div>
  );
}

export function QualifiedView({ summary, notes }: { summary: QualificationSummary; notes: readonly string[] }) {
  return (
    <section className="imp-qualified">
      <div className="imp-confidence">
        <div className="imp-ring-box">
          <ConfidenceRing confidence={summary.confidence} />
          <span className="imp-ring-value" data-testid="imp-confidence">
            {summary.confidence.toFixed(2)}
          </span>
        </div>
        <span className="imp-ring-caption">Measurement Confidence</span>
        {summary.capability !== null && <span className="badge badge-green">{summary.capability}</span>}
      </div>
      <div className="imp-tiles">
        <Tile title="Positions" value={summary.positions} sub={`${summary.measurementCount} measurements total`} />
        <Tile title="Repeatability" value={summary.repeatability} sub="Per-channel spread" />
        <Tile title="Freq Range" value={summary.frequencyRange} sub={`Speaker rolloff: ${summary.speakerRolloff}`} />
        <Tile title="Sample Rate" value={summary.sampleRate} sub="1M points per sweep" />
      </div>
      <div className="imp-bars">
        {summary.dimensions.map((d) => (
          <div key={d.key} className="imp-bar" data-testid={`bar-${d.key}`}>
            <span className="imp-bar-label">{d.label}</span>
            <span className="progress-bar imp-bar-track">
              <span className="progress-bar-fill imp-bar-fill" style={{ width: `${clamp01(d.value) * 100}%` }} />
            </span>
            <span className="imp-bar-value">{d.value.toFixed(2)}</span>
          </div>
        ))}
      </div>
      {notes.length > 0 && (
        <div className="imp-notes neu-flat">
          <h4 className="imp-notes-title">Notes</h4>
          <ul>
            {notes.slice(0, MAX_NOTES_SHOWN).map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
