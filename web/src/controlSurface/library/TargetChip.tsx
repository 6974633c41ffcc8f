// The bottom bar's target chip (the page puts the "|" before it): the loaded record's target,
// leading to re-targeting when the profile's source is on this machine.

import { useId } from "react";
import { useNavigate } from "react-router";
import { Tooltip } from "../../shared/tooltips";
import { canRetarget, NO_SOURCE_TIP, RETARGET_TIP, retargetHref, type ProfileRecord } from "./profileRecords";

export interface TargetChipProps {
  loaded: ProfileRecord | null;
  /** The library's `sourceAvailable` map. */
  sourceAvailable: Readonly<Record<string, boolean>>;
}

export function TargetChip({ loaded, sourceAvailable }: TargetChipProps) {
  const navigate = useNavigate();
  const reason = useId();
  return (
    <span className="target-chip-slot">
      {!loaded ? (
        <span className="target-chip faint">—</span>
      ) : canRetarget(loaded, sourceAvailable[loaded.slug]) ? (
        <Tooltip label={RETARGET_TIP} as="span">
          <button type="button" className="target-chip" onClick={() => navigate(retargetHref(loaded))}>
            {loaded.target} <span className="target-chip-mark">✎</span>
          </button>
        </Tooltip>
      ) : (
        // No action, so no Tab stop: the reason follows the target's name as text read with it.
        <Tooltip label={NO_SOURCE_TIP} as="span">
          <span className="target-chip faint">{loaded.target}</span>
          <span id={reason} className="sr-only">
            {NO_SOURCE_TIP}
          </span>
        </Tooltip>
      )}
    </span>
  );
}
