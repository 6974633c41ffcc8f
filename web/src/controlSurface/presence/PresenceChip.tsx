// The header's plug-in presence chip; also where the user learns the sidecar stopped answering.

import { IN_SHELL } from "../../native/bridge";
import { Tooltip } from "../../shared/tooltips";
import { OFFLINE_TIP, OFFLINE_WORDS, presenceText, type NamedProfile, type Presence } from "./presence";
import "./presence.css";

export interface PresenceChipProps {
  /** From `usePresence`. */
  presence: Presence;
  reachable: boolean;
  /** The library's records, to name the plug-ins' profiles. */
  records: readonly NamedProfile[];
  /** Inside the shell the chip sits beside the system-wide controls; outside it replaces them. */
  inShell?: boolean;
}

function plainWords(presence: Presence): string {
  if (presence.dot === "green") return `Plugin · ${presence.plugin_count}`;
  if (presence.dot === "amber") return "Plugin · mismatch";
  return "No plugin";
}

export function PresenceChip({ presence, reachable, records, inShell = IN_SHELL }: PresenceChipProps) {
  if (!reachable) {
    return (
      <Tooltip label={OFFLINE_TIP} side="bottom" as="span">
        <span className="presence-chip offline" data-testid="presence-chip">
          <span className="presence-mark">●</span> <span className="presence-words">{OFFLINE_WORDS}</span>
        </span>
      </Tooltip>
    );
  }
  const kind = presence.dot === "green" ? "green" : presence.dot === "amber" ? "amber" : "other";
  const mark = kind === "green" ? "●" : kind === "amber" ? "○" : "–";
  const words = inShell ? (kind === "amber" ? "Plugin mismatch" : null) : plainWords(presence);
  return (
    <Tooltip label={presenceText(presence, records)} side="bottom" as="span">
      <span className={`presence-chip ${kind}`} data-testid="presence-chip">
        <span className="presence-mark">{mark}</span>
        {words !== null && (
          <>
            {" "}
            <span className="presence-words">{words}</span>
          </>
        )}
      </span>
    </Tooltip>
  );
}
