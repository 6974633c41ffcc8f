// Binds the profile library, the response graph, the presence chip and the update notice to the
// Control Surface page's slots. The page owns the controller; these adapters only translate
// between what the page hands out and what each part expects.

import { useCallback } from "react";
import { ResponseGraph } from "./graph";
import {
  LibraryDialogs,
  libraryStateOf,
  ProfileMenuButton,
  RestoreNotice,
  TargetChip,
  useProfileLibrary,
  type ProfileRecord,
} from "./library";
import { PresenceChip, usePresence } from "./presence";
import type { ControlSurfaceSlots, GraphSlotProps, LibraryBinding, LibraryContext, PresenceSlotProps } from "./slots";
import { UpdateBanner, type UpdateChecker } from "./updates";

/** The profile library as the page's library slot. */
export function useLibrarySlot(context: LibraryContext): LibraryBinding {
  const library = useProfileLibrary({
    landingProfile: context.landedProfile,
    level: context.intensity,
    dragEnds: context.railDragEnds,
    nativeChoice: context.nativeChoice,
  });
  const { loadedSlug, profiles, firstChoiceMade } = libraryStateOf(library);
  const { load } = library;
  // The controller's follow rule: a profile engaged elsewhere (the tray) becomes the loaded one.
  const followLoad = useCallback((slug: string) => void load(slug), [load]);
  const { pickProfile } = context;
  const onPick = (record: ProfileRecord) => {
    load(record.slug);
    pickProfile(record.slug);
  };

  return {
    loadedSlug,
    profiles,
    firstChoiceMade,
    followLoad,
    profileButton: (
      <ProfileMenuButton
        records={library.records}
        loaded={library.loaded}
        engagedSlug={context.engagedSlug}
        onPick={onPick}
        onDelete={library.requestDelete}
        onNewProfile={context.openNewProfile}
        open={context.profileMenuOpen}
        onOpenChange={context.setProfileMenuOpen}
      />
    ),
    restoreNotice: <RestoreNotice notice={library.notice} onDismiss={library.dismissNotice} />,
    targetChip: <TargetChip loaded={library.loaded} sourceAvailable={library.sourceAvailable} />,
    modals: <LibraryDialogs {...library} />,
  };
}

/** The presence chip, polling while the Control Surface is shown. */
export function PresenceSlot({ inShell, profiles }: PresenceSlotProps) {
  const { presence, reachable } = usePresence();
  return <PresenceChip presence={presence} reachable={reachable} records={profiles} inShell={inShell} />;
}

export function GraphSlot({ loadedSlug, intensity, bypassed }: GraphSlotProps) {
  return <ResponseGraph slug={loadedSlug} level={intensity} bypassed={bypassed} />;
}

/** Every slot filled; the banner and the Settings dialog share the page load's one update checker. */
export function controlSurfaceSlots(checker: UpdateChecker): ControlSurfaceSlots {
  return {
    useLibrary: useLibrarySlot,
    Presence: PresenceSlot,
    Graph: GraphSlot,
    UpdateBanner: function UpdateBannerSlot() {
      return <UpdateBanner checker={checker} />;
    },
  };
}
