// The two views of the update checker: the banner under the Control Surface's header and the
// "Updates" section of the Settings dialog.

import { useEffect, useSyncExternalStore } from "react";
import { SwitchRow } from "../settings/Switch";
import { bannerText, isNewer, WHATS_NEW } from "./manifest";
import { bannerVisible, sharedUpdateChecker, type CheckerState, type UpdateChecker } from "./updateChecker";
import "./updates.css";

export function useUpdateChecker(checker: UpdateChecker = sharedUpdateChecker()): CheckerState {
  useEffect(() => checker.attachView(), [checker]);
  return useSyncExternalStore(checker.subscribe, checker.getState, checker.getState);
}

export function UpdateBanner({ checker = sharedUpdateChecker() }: { checker?: UpdateChecker }) {
  const state = useUpdateChecker(checker);
  if (!bannerVisible(state) || !state.manifest) return null;
  return (
    <div className="update-banner" role="status">
      <span className="update-banner-text">{bannerText(state.manifest)}</span>
      <a className="update-link" href={state.manifest.page} target="_blank" rel="noreferrer">
        {WHATS_NEW}
      </a>
      <button type="button" className="update-later" onClick={() => checker.dismiss()}>
        Later
      </button>
    </div>
  );
}

export const PRIVACY_LINE =
  "Once a day Sonmerith asks the update site for the latest build number. Nothing about you or your system is sent.";

export function UpdatesSection({ checker = sharedUpdateChecker() }: { checker?: UpdateChecker }) {
  const state = useUpdateChecker(checker);
  if (!state.active) return null;
  return (
    <section className="settings-section">
      <h3 className="settings-heading">Updates</h3>
      <SwitchRow
        title="Check for updates automatically"
        lines={[PRIVACY_LINE]}
        label="Check for updates automatically"
        checked={state.auto}
        onToggle={() => checker.setAuto(!state.auto)}
      />
      <div className="update-check-row">
        <button
          type="button"
          className="btn-secondary settings-btn"
          disabled={state.checking}
          onClick={() => void checker.check(true)}
        >
          {state.checking ? "Checking…" : "Check now"}
        </button>
        {state.line && (
          <span className="update-line" data-testid="update-line">
            {state.line}
          </span>
        )}
        {state.manifest && isNewer(state.manifest, state.ownBuild) && (
          <a className="update-link" href={state.manifest.page} target="_blank" rel="noreferrer">
            {WHATS_NEW}
          </a>
        )}
      </div>
    </section>
  );
}
