// "Profiles": where the profile files live and what is there.

import { useEffect, useRef, useState } from "react";
import { api, type ProfileEntry } from "../../api/client";
import { sizeKb, storageFolder } from "./settingsRules";

export const COPIED_MS = 1500;

export function ProfilesSection() {
  const [entries, setEntries] = useState<ProfileEntry[] | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    api.listProfiles().then(
      (answer) => live && setEntries(Array.isArray(answer?.profiles) ? answer.profiles : []),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
      if (copiedTimer.current !== undefined) clearTimeout(copiedTimer.current);
    };
  }, []);

  const folder = entries ? storageFolder(entries) : null;
  const copy = async () => {
    if (!folder) return;
    try {
      await navigator.clipboard.writeText(folder);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current !== undefined) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <section className="settings-section">
      <h3 className="settings-heading">Profiles</h3>
      <div className="settings-storage">
        <span className="settings-faint">Storage</span>
        <code className="settings-path">{folder ?? "Your Sonmerith profiles folder"}</code>
        <button type="button" className="btn-secondary settings-btn" disabled={!folder} onClick={() => void copy()}>
          {copied ? "Copied!" : "Copy path"}
        </button>
      </div>
      {/* A scrolling list the keyboard can reach and scroll. */}
      <div className="settings-list" role="region" aria-label="Stored profiles" tabIndex={0}>
        {entries === null ? (
          <div className="settings-faint">Loading…</div>
        ) : entries.length === 0 ? (
          <div className="settings-faint">No profiles yet.</div>
        ) : (
          entries.map((e, i) => (
            <div key={`${e.filename}-${i}`} className="settings-file">
              <span className="settings-file-name">{e.filename}</span>
              <span className="settings-faint">{sizeKb(e.size_bytes)}</span>
            </div>
          ))
        )}
      </div>
    </section>
  );
}
