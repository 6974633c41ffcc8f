// "Sonmerith Audio Driver": the virtual device's health and the three switches that decide what
// the program does on its own.

import { useEffect, useState } from "react";
import { IN_SHELL, launchAtLogin } from "../../native/bridge";
import { STORAGE_KEYS, writeStored } from "../../shared/storage";
import { systemwideSetAutoPrefs } from "../../systemwide/commands";
import { useSystemwideStatus } from "../../systemwide/useSystemwideStatus";
import { AUTO_REVERT_OFF, AUTO_REVERT_ON, DRIVER_WARNING, driverLine, shownPref } from "./settingsRules";
import { SwitchRow } from "./Switch";

const PLAIN_DRIVER_LINE =
  "Systemwide correction routes all audio through Sonmerith. Auto-activates on launch, auto-reverts on close. Not part of this pre-release build.";

type Pref = "auto_activate" | "auto_revert";

function LoginItemRow() {
  const [known, setKnown] = useState<boolean | null>(null);
  const [pending, setPending] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    launchAtLogin.isEnabled().then(
      (on) => live && setKnown(on === true),
      () => live && setKnown(false),
    );
    return () => {
      live = false;
    };
  }, []);

  const shown = pending ?? known ?? false;
  const toggle = async () => {
    const target = !shown;
    setPending(target);
    try {
      await (target ? launchAtLogin.enable() : launchAtLogin.disable());
      setKnown(target);
      writeStored(STORAGE_KEYS.autostartInitialized, "user");
    } catch {
      // the switch falls back to the state last known
    } finally {
      setPending(null);
    }
  };

  return (
    <SwitchRow
      title="Start Sonmerith at login"
      lines={[
        "Opens silently in the menu bar and keeps your room corrected after a restart.",
        "If it still opens after a restart with this off, that’s macOS’s “Reopen windows when logging back in” — untick it in the restart dialog.",
      ]}
      label="Start Sonmerith at login"
      checked={shown}
      disabled={known === null || pending !== null}
      onToggle={() => void toggle()}
    />
  );
}

function ShellDriverSection() {
  const { status, driver, refresh } = useSystemwideStatus();
  const [pending, setPending] = useState<Record<Pref, boolean | null>>({ auto_activate: null, auto_revert: null });
  const autoActivate = shownPref(pending.auto_activate, status, "auto_activate");
  const autoRevert = shownPref(pending.auto_revert, status, "auto_revert");

  const toggle = async (key: Pref, value: boolean) => {
    setPending((p) => ({ ...p, [key]: value }));
    try {
      await systemwideSetAutoPrefs(key === "auto_activate" ? { autoActivate: value } : { autoRevert: value });
    } catch {
      // the refresh below shows what the native side holds
    }
    setPending((p) => ({ ...p, [key]: null }));
    await refresh();
  };

  return (
    <section className="settings-section">
      <h3 className="settings-heading">Sonmerith Audio Driver</h3>
      <div className="settings-driver">
        <span className={`settings-driver-line${driver?.healthy ? " healthy" : ""}`}>{driverLine(driver)}</span>
        <span className="settings-faint">Installed with the app</span>
      </div>
      {driver && !driver.healthy && driver.detail && <div className="settings-warn">{driver.detail}</div>}
      <p className="settings-small">{DRIVER_WARNING}</p>
      <SwitchRow
        title="Auto-activate on launch"
        lines={["Correct your Mac's audio as soon as Sonmerith opens."]}
        label="Auto-activate on launch"
        checked={autoActivate}
        onToggle={() => void toggle("auto_activate", !autoActivate)}
      />
      <SwitchRow
        title="Auto-revert on close"
        lines={[autoRevert ? AUTO_REVERT_ON : AUTO_REVERT_OFF]}
        label="Auto-revert on close"
        checked={autoRevert}
        onToggle={() => void toggle("auto_revert", !autoRevert)}
      />
      <LoginItemRow />
    </section>
  );
}

export function DriverSection({ inShell = IN_SHELL }: { inShell?: boolean }) {
  if (inShell) return <ShellDriverSection />;
  return (
    <section className="settings-section">
      <h3 className="settings-heading">Sonmerith Audio Driver</h3>
      <div className="settings-faint">Ships with the macOS app</div>
      <p className="settings-small">{PLAIN_DRIVER_LINE}</p>
    </section>
  );
}
