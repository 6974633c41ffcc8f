import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { api } from "../../api/client";
import { IN_SHELL } from "../../native/bridge";
import { ControlSurfacePage } from "../../controlSurface/ControlSurfacePage";
import { SettingsDialog } from "../../controlSurface/settings";
import { sharedUpdateChecker } from "../../controlSurface/updates";
import { controlSurfaceSlots } from "../../controlSurface/wiring";
import { landedFromCorrection, landedIntensity } from "../../systemwide/rules";
import { applyLaunchAtLoginFirstStart } from "./launchAtLogin";
import { NewProfileChooser } from "./NewProfileChooser";
import { WelcomeScreen } from "./WelcomeScreen";

export const LIST_FAILED_LINE = "Failed to list profiles, falling back to welcome:";

export function HomePage() {
  const [params] = useSearchParams();
  const [count, setCount] = useState<number | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // One update checker per page load, shared by the banner and the Settings dialog.
  const [checker] = useState(sharedUpdateChecker);
  const [slots] = useState(() => controlSurfaceSlots(checker));

  useEffect(() => {
    let live = true;
    api.listProfiles().then(
      (answer) => live && setCount(typeof answer?.profile_count === "number" ? answer.profile_count : 0),
      (error: unknown) => {
        console.error(LIST_FAILED_LINE, error);
        if (live) setCount(0);
      },
    );
    void applyLaunchAtLoginFirstStart(IN_SHELL);
    return () => {
      live = false;
    };
  }, []);

  if (count === null) {
    return <div className="center-screen">Loading...</div>;
  }

  const activated = params.get("activated");
  const rawProfile = params.get("profile");
  const profile = rawProfile ? rawProfile.replace(/\.sonmerith$/, "") : null;
  const chooser = chooserOpen ? <NewProfileChooser onClose={() => setChooserOpen(false)} /> : null;
  const settings = (
    <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} updateChecker={checker} />
  );

  if (count > 0 || activated === "1") {
    return (
      <>
        <ControlSurfacePage
          landing={{
            profile,
            fromCorrection: landedFromCorrection(activated, Boolean(profile)),
            intensity: landedIntensity(params.get("intensity")),
          }}
          onNewProfile={() => setChooserOpen(true)}
          onOpenSettings={() => setSettingsOpen(true)}
          slots={slots}
        />
        {chooser}
        {settings}
      </>
    );
  }
  return (
    <>
      <WelcomeScreen onCreate={() => setChooserOpen(true)} onSettings={() => setSettingsOpen(true)} />
      {chooser}
      {settings}
    </>
  );
}
