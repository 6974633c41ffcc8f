// The Settings dialog: one scrolling panel of sections, read afresh each time it opens.

import { IN_SHELL } from "../../native/bridge";
import { useModalDialog } from "../../shared/modalDialog";
import { useTooltips } from "../../shared/tooltips";
import { SYSTEMWIDE } from "../../systemwide/rules";
import { DimAmountSection } from "../controls/DimAmountSection";
import { UpdatesSection } from "../updates/UpdateViews";
import type { UpdateChecker } from "../updates/updateChecker";
import { AboutSection } from "./AboutSection";
import { DriverSection } from "./DriverSection";
import { HeadphoneDatabaseSection, HeadphoneDataSection } from "./HeadphoneDatabaseSection";
import { MicSection } from "./MicSection";
import { ProfilesSection } from "./ProfilesSection";
import { SwitchRow } from "./Switch";
import "./settings.css";

export interface SettingsDialogProps {
  open: boolean;
  onClose(): void;
  /** Defaults to whether the page runs inside the shell. */
  inShell?: boolean;
  /** The page load's update checker; the shared one by default. */
  updateChecker?: UpdateChecker;
}

/** The Dim amount slider; closing the dialog unmounts it, which sends a pending amount at once. */
function MonitoringSection({ inShell }: { inShell: boolean }) {
  return (
    <section className="settings-section">
      <h3 className="settings-heading">Monitoring</h3>
      <DimAmountSection active={SYSTEMWIDE && inShell} />
    </section>
  );
}

function InterfaceSection() {
  const { enabled, setEnabled } = useTooltips();
  return (
    <section className="settings-section">
      <h3 className="settings-heading">Interface</h3>
      <SwitchRow
        title="Show tooltips"
        lines={["Hover hints that explain what controls do. Off also skips the guide before room capture."]}
        label="Show tooltips"
        checked={enabled}
        onToggle={() => setEnabled(!enabled)}
      />
    </section>
  );
}

export function SettingsDialog({ open, onClose, inShell = IN_SHELL, updateChecker }: SettingsDialogProps) {
  const panel = useModalDialog(open, { onEscape: onClose });
  if (!open) return null;
  return (
    <div
      className="modal-overlay"
      data-testid="settings-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="settings-panel neu-raised" role="dialog" aria-modal="true" aria-label="Settings" ref={panel}>
        <div className="settings-title-row">
          <h2 className="settings-title">Settings</h2>
          <button type="button" className="btn-icon" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="settings-scroll">
          <DriverSection inShell={inShell} />
          <ProfilesSection />
          <MicSection />
          <MonitoringSection inShell={inShell} />
          <InterfaceSection />
          <HeadphoneDatabaseSection inShell={inShell} />
          <HeadphoneDataSection />
          {updateChecker ? <UpdatesSection checker={updateChecker} /> : <UpdatesSection />}
          <AboutSection inShell={inShell} />
        </div>
      </div>
    </div>
  );
}
