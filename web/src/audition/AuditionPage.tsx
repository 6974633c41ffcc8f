// The audition page at "/audition": the new correction's before/after chart, its verdict and
// figures at the level the user picks, and — inside the shell — the new profile playing
// system-wide until the user activates it or leaves.

import { useMemo } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { MonitoringControls } from "../systemwide/monitoring/MonitoringControls";
import { HeaderBar } from "../shared/HeaderBar";
import { ResponseChart } from "./chart/ResponseChart";
import { CorrectionSummary } from "./CorrectionSummary";
import { IntensityPills } from "./IntensityPills";
import { LiveStrip } from "./live/LiveStrip";
import { useAuditionController } from "./live/useAuditionController";
import { chartData } from "./results/chartRows";
import { confidenceLine, problemBars, summaryFigures, targetLabel } from "./results/summary";
import { useAuditionResults } from "./results/useAuditionResults";
import "./audition.css";

const BREADCRUMBS = [{ label: "New Profile", href: "/" }, { label: "Audition" }];
const PROGRESS = [
  { label: "Import", status: "complete" },
  { label: "Generate", status: "complete" },
  { label: "Audition", status: "active" },
];

const shortId = (id: unknown): string | null => (typeof id === "string" && id !== "" ? id.slice(0, 8) : null);

export function AuditionPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const sessionParam = params.get("session");
  const profileParam = params.get("profile");
  const nameParam = params.get("name");

  const { controller, view } = useAuditionController(profileParam);
  const results = useAuditionResults(sessionParam, view.intensity);
  const { session, preview, summary, note, loading } = results;

  const chart = useMemo(() => chartData(preview), [preview]);
  const label = targetLabel(session);
  const figures = summaryFigures(preview?.level_metrics ?? null, session);
  const bars = problemBars(session);
  const previewId = shortId(preview?.session_id);
  const backSession = results.sessionId ?? sessionParam;
  const backHref = backSession ? `/generate?session=${encodeURIComponent(backSession)}` : "/generate";
  const monitoring = view.mode === "live" || view.mode === "bypassed";

  const activate = async () => {
    const href = await controller.activate();
    void navigate(href);
  };

  return (
    <div className="page audition-page">
      <HeaderBar breadcrumbs={BREADCRUMBS} progress={PROGRESS} />
      <main className="au-body">
        <div className="au-info-strip" data-testid="info-strip">
          <span>
            Session: <span className="au-mono">{previewId ?? "—"}</span>
          </span>
          <span>Target: {label}</span>
          <span>Profile: {`${figures.firLength} taps · ${figures.latency}`}</span>
          <span>
            Confidence: <span className="au-accent">{confidenceLine(session)}</span>
          </span>
          {note && <span className="au-amber au-note">{note}</span>}
        </div>

        {profileParam && (
          <div className="au-saved-strip" data-testid="saved-strip">
            <span className="au-green">✓ Saved</span>{" "}
            <strong className="au-selectable">{nameParam || profileParam}</strong>{" "}
            <span>is in your Sonmerith profiles folder — available in the DAW plugin automatically.</span>
          </div>
        )}

        <LiveStrip mode={view.mode} level={view.intensity} errorText={view.errorText} onTurnOn={controller.turnOn} />
        {monitoring && (
          <div className="au-monitoring">
            <MonitoringControls
              bypassed={view.bypass}
              mono={view.mono}
              dim={view.dim}
              trimDb={view.bypassTrimDb}
              trimLimitDb={view.bypassTrimMaxDb}
              trimLimitKnown={view.bypassTrimMaxKnown}
              onToggleBypass={controller.toggleBypass}
              onToggleMono={controller.toggleMono}
              onToggleDim={controller.toggleDim}
              onTrimChange={controller.setBypassTrim}
              onTrimDragging={controller.setTrimDragging}
              trimOpensDown
            />
          </div>
        )}

        {preview && !preview.level_metrics && (
          <div className="au-legacy-note" data-testid="legacy-note">
            <span className="au-amber">! Per-level data unavailable</span>{" "}
            <span>
              This session was created before the intensity bundle was added — the chart and RMSE are showing level 5
              (Balanced) at every tab. Re-run <code>Create Correction</code> on Generate to enable per-level audition.
            </span>
          </div>
        )}

        <div className="au-grid">
          <section className="au-panel au-chart-panel neu-raised-sm" aria-label="Frequency Response">
            <div className="au-chart-head">
              <h2 className="au-panel-title">Frequency Response — Before vs After</h2>
              <div className="au-legend">
                <span className="au-legend-item">
                  <span className="au-swatch au-swatch-room" />
                  Room (before)
                </span>
                <span className="au-legend-item">
                  <span className="au-swatch au-swatch-corrected" />
                  Corrected (after)
                </span>
                <span className="au-legend-item">
                  <span className="au-swatch au-swatch-target" />
                  {`Target (${label})`}
                </span>
              </div>
            </div>
            <ResponseChart data={chart} targetLabel={label} />
          </section>
          <aside className="au-right">
            <CorrectionSummary level={view.intensity} figures={figures} bars={bars} loading={loading} />
            <IntensityPills
              level={view.intensity}
              summary={summary}
              loading={loading}
              live={view.mode === "live"}
              onPick={controller.setIntensity}
            />
          </aside>
        </div>
      </main>
      <footer className="bottom-bar au-bottom">
        <Link className="btn-secondary au-back" to={backHref}>
          ← Back to Generate
        </Link>
        <span className="bottom-bar-spacer" />
        <span className="au-bottom-file">
          <span className="au-mono">{previewId ? `${previewId}.sonmerith` : "no profile yet"}</span>
          {" · saved to your Sonmerith profiles folder"}
        </span>
        <span className="bottom-bar-spacer" />
        <button type="button" className="btn-primary" disabled={view.activating} onClick={() => void activate()}>
          Activate Profile →
        </button>
      </footer>
    </div>
  );
}
