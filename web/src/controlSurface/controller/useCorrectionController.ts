// The page's handle on the correction controller: one controller per shown Control Surface,
// started while the page is mounted, wired to the real commands and the sidecar's settings.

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
  type LibraryState,
} from "./correctionController";

export function useCorrectionController(
  landing: LandingOptions,
  library: LibraryState,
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
  const { loadedSlug, profiles, firstChoiceMade } = library;
  useEffect(() => {
    controller.setLibrary({ loadedSlug, profiles, firstChoiceMade });
  }, [controller, loadedSlug, profiles, firstChoiceMade]);
  const view = useSyncExternalStore(controller.subscribe, controller.getView, controller.getView);
  return { controller, view };
}
