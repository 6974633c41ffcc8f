// The page that turns a measured room session or a catalog headphone into a profile file. The
// behaviour lives in useGenerateFlow; this file lays the page out.

import { useState, type ComponentType } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { GlyphText } from "../shared/glyphText";
import { HeaderBar, type Crumb, type ProgressEntry } from "../shared/HeaderBar";
import { GENERATE_CUT_LINE } from "../systemwide/rules";
import { PHASE_LABELS } from "./controller/phase";
import { useGenerateFlow, type UsedTarget } from "./controller/useGenerateFlow";
import { LevelProgress } from "./dialogs/LevelProgress";
import { ProfileNameDialog } from "./dialogs/ProfileNameDialog";
import { RetargetConflictDialog } from "./dialogs/RetargetConflictDialog";
import { readGenerateParams, type GenerateParams } from "./model/params";
import { confidenceText, measurementsText, type SessionRecord } from "./model/session";
import type { Flow } from "../shared/targetCards";
import { AlignmentSection } from "./sections/AlignmentSection";
import { CharacterSlider } from "./sections/CharacterSlider";
import { TargetCards } from "./sections/TargetCards";
import "./generate.css";

/** What the page hands the Target Editor and what it expects back. */
export interface TargetEditorSlotProps {
  open: boolean;
  /** The custom target to start from, when the page has one. */
  initialSlug: string | null;
  /** The editor's domain: the page's flow. */
  context: Flow;
  /** "Use ▶": the chosen target (its name at least), its saved slug and its curve. */
  onUse(target: UsedTarget, slug: string, curve?: unknown): void;
  onClose(): void;
}

export interface GeneratePageProps {
  targetEditor?: ComponentType<TargetEditorSlotProps>;
  /** Today, for the default profile name. */
  now?: () => Date;
}

const FOOTNOTE_BASE = "Saves a plugin-ready .sonmerith to your profiles folder — the DAW plugin picks it up.";

function headerFor(params: GenerateParams): {
  breadcrumbs: Crumb[];
  progress: ProgressEntry[];
  title: string;
  subtitle: string;
} {
  const headphone = params.flow === "headphone";
  if (params.retarget) {
    return {
      breadcrumbs: [{ label: "Re-target", href: "/" }, { label: "Generate" }],
      progress: [
        { label: "Re-target", status: "active" },
        { label: "Audition", status: "upcoming" },
      ],
      title: headphone ? "Re-target This Headphone" : "Re-target This Room",
      subtitle: headphone
        ? "Pick a new target for this headphone — same headphone, new correction. Saves as a separate profile."
        : "Pick a new target for this room — same measurements, new correction. Saves as a separate profile.",
    };
  }
  return {
    breadcrumbs: [{ label: "New Profile", href: "/" }, { label: "Generate" }],
    progress: [
      { label: "Import", status: "complete" },
      { label: "Generate", status: "active" },
      { label: "Audition", status: "upcoming" },
    ],
    title: headphone ? "Configure Headphone Correction" : "Configure Correction",
    subtitle: "Choose your target curve and correction profile. The engine will generate 10 intensity levels.",
  };
}

function Summary({ params, session }: { params: GenerateParams; session: SessionRecord | null }) {
  const items: Array<[string, string]> =
    params.flow === "headphone"
      ? [
          ["Headphone: ", params.headphoneName + (params.headphoneCondition ? ` · ${params.headphoneCondition}` : "")],
          ["Source: ", "Curated catalog"],
          ["Confidence: ", "Curated"],
        ]
      : [
          ["Session: ", params.session ? params.session.slice(0, 8) : "none"],
          ["Measurements: ", measurementsText(session)],
          ["Confidence: ", confidenceText(session)],
        ];
  return (
    <div className="gen-summary panel-sm">
      {items.map(([label, value]) => (
        <span key={label} className="gen-summary-item">
          {label}
          <b>{value}</b>
        </span>
      ))}
    </div>
  );
}

export function GeneratePage({ targetEditor: TargetEditor, now }: GeneratePageProps = {}) {
  const [search] = useSearchParams();
  const navigate = useNavigate();
  // The address is read once: the page's choices are its own from then on.
  const [params] = useState(() => readGenerateParams(search));
  const { view, actions } = useGenerateFlow(params, { navigate: (to) => void navigate(to), now });
  const header = headerFor(params);
  const busyLabel = PHASE_LABELS[view.phase];
  // The main button names what it does: the phase while a run is busy or has just succeeded (the
  // page is leaving), else the action itself, "Create Correction" again after a failure.
  const buttonLabel = view.busy || view.phase === "done" ? busyLabel : PHASE_LABELS.idle;
  const footnote = `${FOOTNOTE_BASE} ${params.flow === "headphone" ? "A few seconds." : "A few minutes."}`;
  const canCreate = !view.busy && (params.flow === "headphone" ? params.headphone !== null : params.session !== null);

  return (
    <div className="page gen-page">
      <HeaderBar breadcrumbs={header.breadcrumbs} progress={header.progress} />
      <main className="gen-body">
        <h1 className="gen-title">{header.title}</h1>
        <p className="gen-subtitle">{header.subtitle}</p>

        {view.muted && (
          <p className="gen-cut-line">
            <span className="gen-amber-dot" aria-hidden="true" />
            {GENERATE_CUT_LINE}
          </p>
        )}

        <Summary params={params} session={view.session} />
        {params.flow === "room" && params.session === null && (
          <p className="gen-warning">
            No session in URL. Start with <b>Import</b> to upload measurements first.
          </p>
        )}

        <section className="gen-section">
          <div className="gen-section-label">Target Curve</div>
          <TargetCards flow={params.flow} selected={view.card} customName={view.customName} onPick={actions.pickCard} />
        </section>

        {params.flow === "room" ? (
          <CharacterSlider flow="room" value={view.topEnd} onChange={actions.setTopEnd} />
        ) : (
          <CharacterSlider flow="headphone" value={view.headphoneCharacter} onChange={actions.setHeadphoneCharacter} />
        )}

        {params.flow === "room" && (
          <AlignmentSection
            analyzing={view.analyzing}
            alignment={view.alignment}
            applyPolarity={view.applyPolarity}
            applyDelay={view.applyDelay}
            onApplyPolarity={actions.setApplyPolarity}
            onApplyDelay={actions.setApplyDelay}
          />
        )}

        {view.phase === "correcting" && view.progress?.status === "generating" && (
          <section className="gen-section" data-testid="page-progress">
            <LevelProgress progress={view.progress} />
          </section>
        )}

        {view.error !== null && (
          <p className="gen-error" role="alert">
            {view.error}
          </p>
        )}
      </main>

      <footer className="bottom-bar gen-bottom-bar">
        <button type="button" className="btn-ghost" onClick={() => void actions.back()}>
          {params.retarget ? "← Cancel" : "← Back to Import"}
        </button>
        <span className="gen-bottom-text" role="status">
          {view.busy ? busyLabel : footnote}
        </span>
        <button
          type="button"
          className="btn-primary gen-create"
          disabled={!canCreate || view.phase === "done"}
          onClick={actions.createCorrection}
        >
          {view.busy && (
            <span className="gen-spinner" aria-hidden="true">
              ◠
            </span>
          )}
          <GlyphText text={buttonLabel} />
        </button>
      </footer>

      {view.nameDialogOpen && (
        <ProfileNameDialog
          name={view.profileName}
          onNameChange={actions.changeProfileName}
          conflict={view.nameConflict}
          generating={view.busy}
          progress={view.progress}
          onSubmit={actions.submitName}
          onReplace={() => actions.resolveName("replace")}
          onNewVersion={() => actions.resolveName("new_version")}
          onClose={actions.closeNameDialog}
          flow={params.flow}
        />
      )}
      {view.retargetConflict && (
        <RetargetConflictDialog
          conflict={view.retargetConflict}
          onCancel={actions.cancelRetarget}
          onKeepBoth={() => actions.resolveRetarget("keep_both")}
          onReplace={() => actions.resolveRetarget("replace")}
        />
      )}
      {TargetEditor && (
        <TargetEditor
          open={view.editorOpen}
          initialSlug={view.customSlug}
          context={params.flow}
          onUse={actions.useEditorTarget}
          onClose={actions.closeEditor}
        />
      )}
    </div>
  );
}
