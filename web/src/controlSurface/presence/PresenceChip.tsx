// The header's plug-in presence chip; also where the user learns the sidecar stopped answering.

import { useId, type ReactNode } from "react";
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

/**
 * The chip's explanation is its tooltip; a chip that warns (a mismatch, an engine that stopped
 * answering) takes the keyboard focus so the tooltip shows without a pointer too. The plain "no
 * plug-in" state has nothing to act on and takes no Tab stop. Assistive technology hears the
 * chip's state and the explanation either way.
 */
function Chip({ kind, words, tip, children }: { kind: string; words: string; tip: string; children: ReactNode }) {
  const explanation = useId();
  return (
    <Tooltip label={tip} side="bottom" as="span">
      <span
        className={`presence-chip ${kind}`}
        data-testid="presence-chip"
        tabIndex={kind === "other" || kind === "green" ? undefined : 0}
        role="img"
        aria-label={words}
        aria-describedby={explanation}
      >
        {children}
      </span>
      <span id={explanation} className="sr-only">
        {tip}
      </span>
    </Tooltip>
  );
}

export function PresenceChip({ presence, reachable, records, inShell = IN_SHELL }: PresenceChipProps) {
  if (!reachable) {
    return (
      <Chip kind="offline" words={OFFLINE_WORDS} tip={OFFLINE_TIP}>
        <span className="presence-mark">●</span> <span className="presence-words">{OFFLINE_WORDS}</span>
      </Chip>
    );
  }
  const kind = presence.dot === "green" ? "green" : presence.dot === "amber" ? "amber" : "other";
  const mark = kind === "green" ? "●" : kind === "amber" ? "○" : "–";
  const words = inShell ? (kind === "amber" ? "Plugin mismatch" : null) : plainWords(presence);
  return (
    <Chip kind={kind} words={plainWords(presence)} tip={presenceText(presence, records)}>
      <span className="presence-mark">{mark}</span>
      {words !== null && (
        <>
          {" "}
          <span className="presence-words">{words}</span>
        </>
      )}
    </Chip>
  );
}
