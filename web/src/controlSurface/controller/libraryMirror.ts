// What the Control Surface controller keeps of the profile library, and the follow rule that
// keeps the library and the native side agreeing: a profile engaged elsewhere (the tray) is
// loaded here, the page's own pick is pushed there, a muted engagement is unmuted, and an
// arrival from a correction re-selects its profile once at the landed level.

import type { OwnChanges } from "../../systemwide/ownChange";
import { optionSel } from "../../systemwide/rules";
import type { SystemwideCommands } from "../../systemwide/monitoring/monitoring";
import type { SystemwideStatus } from "../../systemwide/types";
import type { CorrectionStore, LibraryState } from "./correctionState";
import type { LoadedTrim } from "./loadedTrim";
import type { OutputList } from "./outputList";
import { followStep } from "./rules";

export interface LibraryMirror {
  /** The page's library changed: kept, the loaded profile's trim read, the checks run. */
  set(next: LibraryState): void;
  /** Called when the follow rule loads a profile that another program engaged. */
  onFollowLoad(handler: ((slug: string) => void) | null): void;
  /** The follow rule, on a new polled status or a library change. */
  follow(): void;
}

export function createLibraryMirror(deps: {
  active: boolean;
  fromCorrection: boolean;
  store: CorrectionStore;
  own: OwnChanges;
  commands: Pick<SystemwideCommands, "systemwideSelectProfile" | "systemwideSetMute">;
  outputs: OutputList;
  trim: LoadedTrim;
  fireChange(command: () => Promise<SystemwideStatus>): void;
  pickProfile(slug: string): Promise<void>;
  /** The landing level for `slug`, handed out once. */
  takeLanded(slug: string): number | null;
  /** The checks after a change; `follow` runs the follow rule first. */
  runChecks(follow: boolean): void;
}): LibraryMirror {
  const { store, commands, fireChange } = deps;
  const handlers: { followLoad: ((slug: string) => void) | null } = { followLoad: null };
  const unmute = () => fireChange(() => commands.systemwideSetMute(false));

  const follow = () => {
    const s = store.state();
    const step = followStep({
      active: deps.active,
      status: s.view.status,
      firstChoiceMade: s.library.firstChoiceMade,
      changesInFlight: deps.own.inFlight(),
      busy: s.view.busy,
      loadedSlug: s.library.loadedSlug,
      confirmedSlug: s.confirmedSlug,
      requestedSlug: s.requestedSlug,
      listedSlugs: s.library.profiles.map((p) => p.slug),
      fromCorrection: deps.fromCorrection,
      landedFollowDone: s.landedFollowDone,
    });
    store.dispatch({ type: "followed", step });
    if (step.kind === "confirm") {
      if (step.landedReselect) {
        const { slug } = step;
        fireChange(async () => {
          await deps.outputs.refresh().catch(() => undefined);
          const available = store.view().outputs.map(optionSel);
          const outcome = await commands.systemwideSelectProfile(slug, available, deps.takeLanded(slug));
          return step.unmute ? commands.systemwideSetMute(false) : outcome.status;
        });
      } else {
        deps.takeLanded(step.slug);
        if (step.unmute) unmute();
      }
    } else if (step.kind === "adopt") {
      deps.trim.loadFor(step.slug);
      handlers.followLoad?.(step.slug);
      if (step.unmute) unmute();
    } else if (step.kind === "push") {
      void deps.pickProfile(step.slug);
    }
  };

  return {
    set(next) {
      const library = store.state().library;
      if (
        next.loadedSlug === library.loadedSlug &&
        next.firstChoiceMade === library.firstChoiceMade &&
        next.profiles === library.profiles
      ) {
        return;
      }
      const changed = next.loadedSlug !== library.loadedSlug;
      store.dispatch({ type: "library-changed", library: next });
      if (changed) deps.trim.loadFor(next.loadedSlug);
      deps.runChecks(true);
    },
    onFollowLoad(handler) {
      handlers.followLoad = handler;
    },
    follow,
  };
}
