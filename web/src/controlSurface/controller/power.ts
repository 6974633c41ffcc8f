// The Control Surface's switch and output menu: the pill turns correction on (on the output last
// chosen, or after a pick from the menu it opens) and off; the menu lists the outputs and a pick
// selects one. An enable or disable keeps the page busy from the press to its fresh status, so a
// second press meanwhile is ignored.

import type { SystemwideCommands } from "../../systemwide/monitoring/monitoring";
import type { OwnChanges, Send } from "../../systemwide/ownChange";
import { routingOf, systemwideErrorMessage } from "../../systemwide/rules";
import type { StatusFeed } from "../../systemwide/statusFeed";
import type { OutputSel, SystemwideStatus } from "../../systemwide/types";
import type { CorrectionStore } from "./correctionState";
import type { Notices } from "./notices";
import type { OutputList } from "./outputList";
import type { CorrectionChanges } from "./ownChanges";
import { hasOutput, NOTICE_LOAD_PROFILE_FIRST, NOTICE_SAVED_OUTPUT_GONE } from "./rules";

export interface Power {
  /** The pill pressed: off when engaged, else on with the chosen output or after a pick. */
  powerToggle(): Promise<void>;
  pickOutput(sel: OutputSel): Promise<void>;
  toggleOutputMenu(): Promise<void>;
  closeOutputMenu(): void;
}

/** Exactly the three keys, whatever else the record that named the output carried. */
const selOf = (o: OutputSel): OutputSel => ({ device_uid: o.device_uid, ch_l: o.ch_l, ch_r: o.ch_r });

export function createPower(deps: {
  active: boolean;
  store: CorrectionStore;
  own: OwnChanges;
  feed: StatusFeed;
  commands: Pick<
    SystemwideCommands,
    "systemwideGetCurrentDefaultOutput" | "systemwideEnable" | "systemwideDisable" | "systemwideSelectOutput"
  >;
  notices: Notices;
  outputs: OutputList;
  changes: CorrectionChanges;
  /** The checks after an enable or disable. */
  runChecks(): void;
}): Power {
  const { active, store, own, feed, commands, notices, outputs, changes } = deps;
  const { dispatch, state, view } = store;
  const alive = () => feed.alive();
  const flagOn = () => view().status?.flag_enabled === true;

  /** Turns correction on with `output`: reads the default output, enables, takes a fresh status. */
  const enable = async (send: Send, slug: string, output: OutputSel) => {
    try {
      const currentDefault = await commands.systemwideGetCurrentDefaultOutput().catch(() => null);
      const { answer, issuedAt } = await send(
        () => commands.systemwideEnable(slug, output, null, currentDefault ?? null),
        "currentOutput",
      );
      if (!alive()) return;
      changes.ownAnswer(answer, issuedAt);
      await feed.refresh();
    } catch (error) {
      if (!alive()) return;
      notices.show(systemwideErrorMessage(error));
      await changes.refreshAndAdopt({ driver: true });
    }
  };

  const enableWith = async (chosen: OutputSel) => {
    const slug = state().library.loadedSlug;
    if (!slug) {
      notices.show(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    await own.change((send) => enable(send, slug, selOf(chosen)), { busy: true });
    if (alive()) deps.runChecks();
  };

  const disable = async () => {
    feed.suppressEngineDeath(true);
    try {
      await own.change(
        async (send) => {
          try {
            const { answer, issuedAt } = await send(() => commands.systemwideDisable());
            if (!alive()) return;
            changes.ownAnswer(answer, issuedAt);
            await feed.refresh({ expected: true });
          } catch (error) {
            if (!alive()) return;
            notices.show(systemwideErrorMessage(error));
            await changes.refreshAndAdopt({ expected: true, driver: true });
          }
        },
        { busy: true },
      );
    } finally {
      feed.suppressEngineDeath(false);
    }
    if (alive()) deps.runChecks();
  };

  const powerToggle = async () => {
    if (!active || own.busy() || !flagOn()) return;
    const status = view().status as SystemwideStatus;
    if (routingOf(status) === "engaged") {
      await disable();
      return;
    }
    if (!state().library.loadedSlug) {
      notices.show(NOTICE_LOAD_PROFILE_FIRST);
      return;
    }
    const candidate = view().currentOutput ?? status.state?.current_output ?? null;
    // Busy from the press on, before the output list is asked: a second press meanwhile is ignored.
    const enabled = await own.change(
      async (send) => {
        await outputs.refresh().catch(() => undefined);
        if (!alive()) return false;
        if (!candidate || !hasOutput(view().outputs, candidate)) {
          if (candidate) notices.show(NOTICE_SAVED_OUTPUT_GONE);
          dispatch({ type: "output-menu", open: true, engageAfterPick: true });
          return false;
        }
        // The profile loaded now, as a press after the list was read would take it.
        const slug = state().library.loadedSlug;
        if (!slug) {
          notices.show(NOTICE_LOAD_PROFILE_FIRST);
          return false;
        }
        await enable(send, slug, selOf(candidate));
        return true;
      },
      { busy: true },
    );
    if (enabled && alive()) deps.runChecks();
  };

  const closeOutputMenu = () => dispatch({ type: "output-menu", open: false });

  return {
    powerToggle,
    async pickOutput(sel) {
      const engage = state().engageAfterPick;
      dispatch({ type: "output-menu", open: false });
      if (!active) {
        // A plain browser preview only shows the choice.
        dispatch({ type: "user-changed", values: { currentOutput: sel } });
        return;
      }
      if (!flagOn()) return;
      const output = selOf(sel);
      const ok = await changes.runChange(() => {
        own.touch("currentOutput");
        return commands.systemwideSelectOutput(output);
      });
      if (ok && engage && alive()) await enableWith(output);
    },
    async toggleOutputMenu() {
      if (view().outputMenuOpen) {
        closeOutputMenu();
        return;
      }
      if (active) {
        // The read-only list is asked whatever the switch says; nothing changing is sent.
        try {
          await outputs.refresh();
        } catch (error) {
          if (alive()) notices.show(systemwideErrorMessage(error));
        }
        if (!alive()) return;
      }
      dispatch({ type: "output-menu", open: true });
    },
    closeOutputMenu,
  };
}
