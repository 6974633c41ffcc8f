// The page's handle on the correction controller: one controller per shown Control Surface,
// started while the page is mounted, wired to the real commands and the sidecar's settings. The
// page tells it of the profile library's changes (controller.setLibrary): the library is theirs.

import { useEffect, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { IN_SHELL } from "../../native/bridge";
import * as commands from "../../systemwide/commands";
import { SYSTEMWIDE } from "../../systemwide/rules";
import {
  createCorrectionController,
  type ControllerView,
  type CorrectionController,
  type LandingOptions,
} from "./correctionController";

export function useCorrectionController(
  landing: LandingOptions,
  onFollowLoad?: (slug: string) => void,
): { controller: CorrectionController; view: ControllerView } {
  const [controller] = useState(() =>
    createCorrectionController(
      {
        active: SYSTEMWIDE && IN_SHELL,
        commands,
        settings: {
          get: (slug) => api.getProfileSettings(slug),
          put: (slug, body) => api.setProfileSettings(slug, body),
        },
      },
      landing,
    ),
  );
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  useEffect(() => {
    controller.onFollowLoad(onFollowLoad ?? null);
    return () => controller.onFollowLoad(null);
  }, [controller, onFollowLoad]);
  const view = useSyncExternalStore(controller.subscribe, controller.getView, controller.getView);
  return { controller, view };
}
