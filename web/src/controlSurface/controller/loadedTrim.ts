// The loaded profile's stored bypass trim on the Control Surface: read from the sidecar's
// profile settings when a profile is loaded, shown, and sent to the engine once that profile
// plays (a profile selected by the page gets it right after its selection); the user's edits
// saved after the last change, and the waiting save sent when the page goes.

import {
  createTrimLoader,
  createTrimStore,
  type ProfileSettingsStore,
  type SystemwideCommands,
} from "../../systemwide/monitoring/monitoring";
import { trimLoadPaintDb } from "../../systemwide/monitoring/monitorRules";
import type { OwnChanges } from "../../systemwide/ownChange";
import { routingOf } from "../../systemwide/rules";
import type { SystemwideStatus } from "../../systemwide/types";
import type { CorrectionStore } from "./correctionState";

export interface LoadedTrim {
  /** A profile was loaded (or none): its stored trim is read and shown, then sent when it plays. */
  loadFor(slug: string | null): void;
  /** Sends the known trim once when its profile plays. */
  pushIfEngaged(): void;
  /** The page selected `slug`: its known trim goes out after the selection. */
  selected(slug: string): void;
  /** The user set the loaded profile's trim to `db`: saved, and known as that profile's. */
  edited(db: number): void;
  /** The page went: the waiting save goes now. */
  flush(): void;
}

export function createLoadedTrim(deps: {
  store: CorrectionStore;
  own: OwnChanges;
  alive(): boolean;
  settings: ProfileSettingsStore;
  commands: Pick<SystemwideCommands, "systemwideSetBypassTrim">;
  /** Sends a change while the system-wide switch is on. */
  fireChange(command: () => Promise<SystemwideStatus>): void;
}): LoadedTrim {
  const { store, own } = deps;
  const saved = createTrimStore(deps.settings);
  const stored = createTrimLoader(saved);

  const push = (db: number) =>
    deps.fireChange(() => {
      own.touch("bypassTrim");
      return deps.commands.systemwideSetBypassTrim(db);
    });

  const pushIfEngaged = () => {
    const status = store.view().status;
    if (!stored.known() || !status || !status.flag_enabled || routingOf(status) !== "engaged") return;
    const trim = stored.takeForPush(status.state?.active_profile);
    if (trim) push(trim.db);
  };

  return {
    loadFor(slug) {
      if (!slug) {
        stored.reset();
        store.dispatch({ type: "trim-loaded", db: 0 });
        return;
      }
      stored.load(slug, (db) => {
        if (!deps.alive() || store.state().library.loadedSlug !== slug) return;
        stored.settle({ slug, db });
        store.dispatch({ type: "trim-loaded", db: trimLoadPaintDb(db) });
        pushIfEngaged();
      });
    },
    pushIfEngaged,
    selected(slug) {
      const trim = stored.known();
      if (trim && trim.slug === slug) {
        stored.markPushed(slug);
        push(trim.db);
      }
    },
    edited(db) {
      const slug = store.state().library.loadedSlug;
      if (!slug) return;
      saved.save(slug, db);
      stored.edited(slug, db);
    },
    flush: () => saved.flush(),
  };
}
