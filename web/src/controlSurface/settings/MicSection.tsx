// "Measurement mic": the microphone saved for captures, and removing it.

import { useEffect, useRef, useState } from "react";
import { micApi } from "../../api/client";
import { TIP_SETTINGS_MIC } from "../../shared/tips";
import { Tooltip } from "../../shared/tooltips";
import { importedDate, REMOVE_MIC_QUESTION } from "./settingsRules";

interface MicEntry {
  model_label?: unknown;
  serial?: unknown;
  imported_at?: unknown;
}

function entryOf(answer: unknown): MicEntry | null {
  const entry = typeof answer === "object" && answer !== null ? (answer as { entry?: unknown }).entry : undefined;
  return typeof entry === "object" && entry !== null ? (entry as MicEntry) : null;
}

export function MicSection() {
  const [entry, setEntry] = useState<MicEntry | null>(null);
  const [confirming, setConfirming] = useState(false);
  // The question opens on "Keep": a stray Enter must not remove the saved mic.
  const keep = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (confirming) keep.current?.focus();
  }, [confirming]);

  useEffect(() => {
    let live = true;
    micApi.getMicLibrary().then(
      (answer) => live && setEntry(entryOf(answer)),
      () => live && setEntry(null),
    );
    return () => {
      live = false;
    };
  }, []);

  const remove = async () => {
    try {
      await micApi.deleteMicLibrary();
      setEntry(null);
    } catch {
      // the saved mic stays as shown
    }
    setConfirming(false);
  };

  const model = typeof entry?.model_label === "string" ? entry.model_label : "";
  const serial = typeof entry?.serial === "string" && entry.serial !== "" ? ` · SN ${entry.serial}` : "";
  const date = entry ? importedDate(entry.imported_at) : null;

  return (
    <section className="settings-section">
      <h3 className="settings-heading">Measurement mic</h3>
      {entry ? (
        <>
          <Tooltip label={TIP_SETTINGS_MIC} as="div">
            <div className="settings-row-title" data-testid="mic-label">{`${model}${serial}`}</div>
            {date !== null && <div className="settings-row-line">{`cal imported ${date}`}</div>}
          </Tooltip>
          {confirming ? (
            <div className="settings-confirm">
              <p className="settings-small">{REMOVE_MIC_QUESTION}</p>
              <button type="button" className="confirm-btn confirm-btn-danger" onClick={() => void remove()}>
                Remove
              </button>
              <button
                type="button"
                ref={keep}
                className="confirm-btn confirm-btn-ghost"
                onClick={() => setConfirming(false)}
              >
                Keep
              </button>
            </div>
          ) : (
            <button type="button" className="btn-secondary settings-btn" onClick={() => setConfirming(true)}>
              Remove
            </button>
          )}
        </>
      ) : (
        <>
          <div className="settings-row-title">No mic saved</div>
          <div className="settings-row-line">Set during your next capture</div>
        </>
      )}
    </section>
  );
}
