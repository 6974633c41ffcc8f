// The page's handle on its audition controller: one per visit, started while the page is shown,
// wired to the real commands and the sidecar's profile settings. The document going away counts
// as leaving too, so a full page load out of the audition still gives the correction back; and
// an address that no longer names this page stops its pending sends even before it unmounts.

import { useEffect, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { IN_SHELL } from "../../native/bridge";
import * as commands from "../../systemwide/commands";
import { SYSTEMWIDE } from "../../systemwide/rules";
import { createAuditionController, type AuditionController, type AuditionView } from "./auditionController";

export function useAuditionController(profileParam: string | null): {
  controller: AuditionController;
  view: AuditionView;
} {
  const [controller] = useState(() => {
    // The address changes as soon as the user leaves; the page itself may go only later.
    const here = window.location.pathname;
    return createAuditionController(
      {
        active: SYSTEMWIDE && IN_SHELL,
        shown: () => window.location.pathname === here,
        commands,
        settings: {
          get: (slug) => api.getProfileSettings(slug),
          put: (slug, body) => api.setProfileSettings(slug, body),
        },
      },
      profileParam,
    );
  });
  useEffect(() => {
    controller.start();
    const onPageHide = () => controller.stop({ documentGoing: true });
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      controller.stop();
    };
  }, [controller]);
  const view = useSyncExternalStore(controller.subscribe, controller.getView, controller.getView);
  return { controller, view };
}
