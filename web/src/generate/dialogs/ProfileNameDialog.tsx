// Naming a new profile, settling a name conflict, and the view while the profile is built.

import { useEffect, useRef, useState } from "react";
import type { ConflictDetail } from "../../api/errors";
import { useModalDialog } from "../../shared/modalDialog";
import { nameConflictText } from "../model/conflicts";
import { GENERATION_MESSAGE_MS, GENERATION_MESSAGES, type ProgressRecord } from "../model/levelProgress";
import { PROFILE_NAME_MAX } from "../model/profileName";
import type { Flow } from "../../shared/targetCards";
import { LevelProgress } from "./LevelProgress";

export interface ProfileNameDialogProps {
  name: string;
  onNameChange(name: string): void;
  conflict: ConflictDetail | null;
  generating: boolean;
  progress: ProgressRecord | null;
  onSubmit(): void;
  onReplace(): void;
  onNewVersion(): void;
  onClose(): void;
  flow: Flow;
}

/** The title while generating: one message after another, every 2 s, from the first. */
function useRotatingTitle(generating: boolean): string {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (!generating) return undefined;
    setIndex(0);
    const timer = setInterval(() => setIndex((i) => (i + 1) % GENERATION_MESSAGES.length), GENERATION_MESSAGE_MS);
    return () => clearInterval(timer);
  }, [generating]);
  return GENERATION_MESSAGES[generating ? index : 0] ?? GENERATION_MESSAGES[0];
}

export function ProfileNameDialog(props: ProfileNameDialogProps) {
  const { name, conflict, generating, progress, flow } = props;
  const title = useRotatingTitle(generating);
  const input = useRef<HTMLInputElement | null>(null);
  // Nothing closes the dialog while the profile is being built.
  const panel = useModalDialog(true, { onEscape: () => !generating && props.onClose(), initialFocus: input });
  const pressOnBackdrop = useRef(false);
  const trimmedEmpty = name.trim() === "";

  // The field comes back after a conflict stopped a run; it takes the focus each time it appears.
  useEffect(() => {
    if (!generating) input.current?.focus();
  }, [generating]);

  return (
    <div
      className="modal-overlay gen-backdrop"
      data-testid="name-dialog-backdrop"
      onMouseDown={(event) => {
        pressOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const started = pressOnBackdrop.current;
        pressOnBackdrop.current = false;
        if (started && event.target === event.currentTarget && !generating) props.onClose();
      }}
    >
      <div
        className="gen-dialog gen-name-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={generating ? "Generating" : "Name this profile"}
        aria-busy={generating}
        ref={panel}
      >
        {generating ? (
          <>
            <h2 className="gen-dialog-title">{title}</h2>
            {progress ? (
              <LevelProgress progress={progress} />
            ) : (
              <p className="gen-dialog-line">Generating your correction…</p>
            )}
          </>
        ) : (
          <>
            <h2 className="gen-dialog-title">Name this profile</h2>
            <p className="gen-dialog-line">This is what you’ll see in the plugin and profile picker.</p>
            <input
              ref={input}
              className="input-field gen-name-input"
              aria-label="Profile name"
              placeholder="Profile name"
              maxLength={PROFILE_NAME_MAX}
              value={name}
              onFocus={(event) => event.currentTarget.select()}
              onChange={(event) => props.onNameChange(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !trimmedEmpty && !conflict) props.onSubmit();
              }}
            />
            {conflict && <p className="gen-conflict-text">{nameConflictText(conflict, flow)}</p>}
            <div className="gen-dialog-actions">
              {conflict ? (
                <>
                  <button type="button" className="btn-secondary" onClick={props.onNewVersion}>
                    Save as new version
                  </button>
                  <button type="button" className="btn-primary" onClick={props.onReplace}>
                    Replace
                  </button>
                </>
              ) : (
                <button type="button" className="btn-primary" disabled={trimmedEmpty} onClick={props.onSubmit}>
                  Create Correction
                </button>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
