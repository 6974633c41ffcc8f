import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { focusInView } from "../shared/focusMove";
import { HeaderBar } from "../shared/HeaderBar";
import { MANUAL_URL } from "../shared/guide";
import { AssignBoard } from "./AssignBoard";
import { CalibrationButton, UploadZone } from "./FilePickers";
import { QualifiedView } from "./QualifiedView";
import { sizeText } from "./summary";
import { useImportFlow, type ImportFlow, type ImportStep } from "./useImportFlow";
import "./import.css";

const BREADCRUMBS = [{ label: "New Profile", href: "/" }, { label: "Import" }];
const PROGRESS = [
  { label: "Import", status: "active" },
  { label: "Generate", status: "upcoming" },
  { label: "Audition", status: "upcoming" },
];

const STEPS: ReadonlyArray<{ step: ImportStep; label: string }> = [
  { step: "import", label: "Import" },
  { step: "assign", label: "Confirm & Qualify" },
  { step: "qualified", label: "Continue" },
];

const SUBTITLES: Record<ImportStep, string> = {
  import: "Drop your REW .mdat session file. We'll parse it and walk you through qualification.",
  assign: "Confirm which measurement belongs to each capture position, then qualify.",
  qualified: "Qualification complete — review the result and continue to Generate.",
};

const SITE_NAME = new URL(MANUAL_URL).host;
const ROOM_PLACEHOLDER = "e.g. Living room";
const SPEAKERS_PLACEHOLDER = "e.g. Bookshelf monitors";

function StepTrail({ step }: { step: ImportStep }) {
  const at = STEPS.findIndex((s) => s.step === step);
  return (
    <span className="imp-trail">
      {STEPS.map((s, i) => (
        <span key={s.step} className="imp-trail-item">
          {i > 0 && <span className="imp-trail-sep">›</span>}
          <span
            className={i === at ? "imp-trail-current" : i < at ? "imp-trail-done" : "imp-trail-later"}
            data-testid={`trail-${s.step}`}
          >
            {s.label}
          </span>
        </span>
      ))}
    </span>
  );
}

function ProtocolBox() {
  return (
    <div className="imp-protocol neu-flat">
      <p className="imp-protocol-line">
        <strong>Protocol</strong> 3 sweeps per speaker at <em>10 cm cluster</em> around sweet-spot center (center / +10
        cm left / +10 cm right). Left = acoustic timing reference.{" "}
        <a href={MANUAL_URL} target="_blank" rel="noreferrer">
          View guide ↗
        </a>
      </p>
      <p className="imp-protocol-line">
        <strong className="imp-in-rew">In REW</strong> Leave{" "}
        <em>Analysis → “Use measurement as timing reference” unchecked</em> — it re-aligns every impulse response to the
        same sample and erases the 10{"\u00a0"}cm cluster timing the qualification check relies on.
      </p>
    </div>
  );
}

function MetaFields({ flow, compact }: { flow: ImportFlow; compact: boolean }) {
  return (
    <div className={compact ? "imp-meta imp-meta-compact" : "imp-meta"}>
      <label className="imp-field">
        {!compact && <span className="imp-field-label">Room Name</span>}
        <input
          className="input-field"
          aria-label="Room Name"
          placeholder={compact ? "Room name" : ROOM_PLACEHOLDER}
          value={flow.roomName}
          onChange={(event) => flow.setRoomName(event.target.value)}
        />
      </label>
      <label className="imp-field">
        {!compact && <span className="imp-field-label">Speakers</span>}
        <input
          className="input-field"
          aria-label="Speakers"
          placeholder={compact ? "Speakers" : SPEAKERS_PLACEHOLDER}
          value={flow.speakers}
          onChange={(event) => flow.setSpeakers(event.target.value)}
        />
      </label>
      {compact && <CalibrationButton file={flow.calFile} compact onChange={flow.chooseCalFile} />}
    </div>
  );
}

function ErrorBox({ title, text }: { title: string; text: string | null }) {
  if (text === null) return null;
  return (
    <div className="imp-error" role="alert">
      <strong className="imp-error-title">{title}</strong>
      <p className="imp-error-text">{text}</p>
    </div>
  );
}

function ImportStepView({ flow }: { flow: ImportFlow }) {
  return (
    <>
      <UploadZone busy={flow.uploading} onFile={flow.chooseSessionFile} />
      <ErrorBox title="Upload failed" text={flow.error} />
      <MetaFields flow={flow} compact={false} />
      <div className="imp-field">
        <span className="imp-field-label">Microphone Calibration</span>
        <CalibrationButton file={flow.calFile} compact={false} onChange={flow.chooseCalFile} />
      </div>
      <a className="imp-guide-link" href={MANUAL_URL} target="_blank" rel="noreferrer">
        {`↗ I need to take measurements — view guide on ${SITE_NAME}`}
      </a>
    </>
  );
}

function AssignStepView({ flow }: { flow: ImportFlow }) {
  return (
    <>
      <p className="imp-file-line">
        <span className="imp-check">✓</span>
        <span>{flow.sessionFile?.name ?? ""}</span>
        <span>{`${flow.measurements.length} measurements`}</span>
        {flow.sessionFile && <span>{`· ${sizeText(flow.sessionFile.size)}`}</span>}
      </p>
      <MetaFields flow={flow} compact />
      <ErrorBox title="Error" text={flow.error} />
      <AssignBoard measurements={flow.measurements} assignment={flow.assignment} onDrop={flow.drop} />
      {flow.geometryWarnings.length > 0 && (
        <div className="imp-geometry">
          <h4 className="imp-geometry-title">Capture-geometry warning</h4>
          <ul>
            {flow.geometryWarnings.map((warning, i) => (
              <li key={i}>{warning}</li>
            ))}
          </ul>
        </div>
      )}
      <div className="imp-confirm-row">
        <button
          type="button"
          className="btn-primary"
          disabled={!flow.allAssigned || flow.confirming}
          onClick={() => void flow.confirm()}
        >
          {flow.confirming ? "Confirming…" : "Confirm & Qualify"}
        </button>
        {!flow.allAssigned && <span className="imp-confirm-hint">Assign all 6 slots to continue</span>}
      </div>
    </>
  );
}

function QualifiedStepView({ flow }: { flow: ImportFlow }) {
  const room = flow.roomName.trim();
  return (
    <>
      <p className="imp-file-line">
        <span className="imp-check">✓</span>
        {/* The slots the confirmation assigned: a file may hold more sweeps than the six slots take. */}
        <span>{`${flow.summary?.measurementCount ?? 0} positions assigned`}</span>
        <span>{`· ${flow.sessionFile?.name ?? ""}`}</span>
        {room !== "" && <span>{`· ${room}`}</span>}
        {flow.calFile && <span>{`· ${flow.calFile.name}`}</span>}
        <button type="button" className="btn-ghost imp-edit" onClick={flow.edit}>
          Edit
        </button>
      </p>
      {flow.summary && <QualifiedView summary={flow.summary} notes={flow.notes} />}
    </>
  );
}

/** The "/import" page: bring in a measuring program's session, assign it, qualify it. */
export function ImportPage() {
  const navigate = useNavigate();
  const flow = useImportFlow();
  const sessionId = flow.sessionId;
  // A step change replaces the controls under the focus: it moves to the line that says what the
  // new step asks, from where Tab goes on into the step.
  const stepLine = useRef<HTMLParagraphElement | null>(null);
  const shownStep = useRef(flow.step);
  useEffect(() => {
    if (shownStep.current === flow.step) return;
    shownStep.current = flow.step;
    if (stepLine.current) focusInView(stepLine.current);
  }, [flow.step]);
  return (
    <div className="page imp-page">
      <HeaderBar breadcrumbs={BREADCRUMBS} progress={PROGRESS} />
      <main className="imp-body">
        <div className="imp-title-row">
          <h1 className="imp-title">Import Measurements</h1>
          <StepTrail step={flow.step} />
        </div>
        <p className="imp-subtitle" tabIndex={-1} ref={stepLine}>
          {SUBTITLES[flow.step]}
        </p>
        <ProtocolBox />
        {flow.step === "import" && <ImportStepView flow={flow} />}
        {flow.step === "assign" && <AssignStepView flow={flow} />}
        {flow.step === "qualified" && <QualifiedStepView flow={flow} />}
      </main>
      <div className="bottom-bar">
        <button type="button" className="btn-ghost" onClick={() => void navigate("/")}>
          ← Back to Control Surface
        </button>
        <span className="bottom-bar-spacer" />
        <button
          type="button"
          className="btn-primary"
          disabled={flow.summary === null || sessionId === null}
          onClick={() => {
            if (sessionId !== null)
              void navigate(`/generate?${new URLSearchParams({ session: sessionId }).toString()}`);
          }}
        >
          Continue to Generate →
        </button>
      </div>
    </div>
  );
}
