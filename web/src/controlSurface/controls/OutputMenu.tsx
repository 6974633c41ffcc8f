// The "OUTPUT:" button of the bottom bar and the menu that opens upward from it: one row per
// device with a single stereo pair, and a side list of pairs for a device with more.

import { useEffect, useRef, useState } from "react";
import { groupOutputs, optionSel, outputSelLabel } from "../../systemwide/rules";
import type { OutputOption, OutputSel } from "../../systemwide/types";
import { sameOutput } from "../controller/rules";
import "./controls.css";

export const CHOOSE_OUTPUT = "Choose output";
export const NO_OUTPUT_DEVICES = "No output devices found.";

/** `suitable` arrives with every option; a missing value counts as suitable. */
const suitable = (option: OutputOption): boolean =>
  (option as OutputOption & { suitable?: unknown }).suitable !== false;

export interface OutputMenuProps {
  outputs: OutputOption[];
  current: OutputSel | null;
  open: boolean;
  /** The button: opens (after refreshing the list) or closes the menu. */
  onToggle(): void;
  onPick(sel: OutputSel): void;
  /** A press outside the menu. */
  onDismiss(): void;
}

export function OutputMenu({ outputs, current, open, onToggle, onPick, onDismiss }: OutputMenuProps) {
  const root = useRef<HTMLDivElement | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);

  useEffect(() => {
    if (!open) {
      setHovered(null);
      return undefined;
    }
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) onDismiss();
    };
    // Attached once the opening event has finished, so the opening click does not close it.
    const timer = setTimeout(() => document.addEventListener("mousedown", onPress), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open, onDismiss]);

  const label = current ? outputSelLabel(current, outputs) : CHOOSE_OUTPUT;
  const groups = groupOutputs(outputs);

  return (
    <div className="cs-output" ref={root}>
      <button type="button" className="cs-output-button" aria-haspopup="menu" aria-expanded={open} onClick={onToggle}>
        <span className="cs-output-label">{label}</span>
        <span className={open ? "cs-chevron cs-chevron-open" : "cs-chevron"}>▾</span>
      </button>
      {open && (
        <div className="cs-output-menu" role="menu" aria-label="Output Device">
          <div className="cs-menu-heading">Output Device</div>
          {groups.length === 0 && <div className="cs-menu-empty">{NO_OUTPUT_DEVICES}</div>}
          {groups.map((group) => {
            const isCurrent = group.pairs.some((p) => sameOutput(p, current));
            if (group.inline) {
              const pair = group.pairs[0] as OutputOption;
              return (
                <button
                  key={group.device_uid}
                  type="button"
                  role="menuitem"
                  className={`cs-menu-row${isCurrent ? " cs-menu-current" : ""}${suitable(pair) ? "" : " cs-dimmed"}`}
                  onClick={() => onPick(optionSel(pair))}
                >
                  <span>{group.device_label}</span>
                  {isCurrent && <span className="cs-check">✓</span>}
                </button>
              );
            }
            const first = group.pairs[0] as OutputOption;
            const showPairs = hovered === group.device_uid;
            return (
              <div
                key={group.device_uid}
                className="cs-menu-group"
                onMouseEnter={() => setHovered(group.device_uid)}
                onMouseLeave={() => setHovered((h) => (h === group.device_uid ? null : h))}
                onFocus={() => setHovered(group.device_uid)}
              >
                <div
                  className={`cs-menu-row cs-menu-device${isCurrent ? " cs-menu-current" : ""}${suitable(first) ? "" : " cs-dimmed"}`}
                  tabIndex={0}
                  aria-haspopup="menu"
                  aria-expanded={showPairs}
                >
                  <span>{group.device_label}</span>
                  <span className="cs-submenu-mark">▸</span>
                </div>
                {showPairs && (
                  <div className="cs-pair-list" role="menu" aria-label={group.device_label}>
                    {group.pairs.map((pair) => {
                      const here = sameOutput(pair, current);
                      return (
                        <button
                          key={`${pair.ch_l}-${pair.ch_r}`}
                          type="button"
                          role="menuitem"
                          className={`cs-menu-row${here ? " cs-menu-current" : ""}${suitable(pair) ? "" : " cs-dimmed"}`}
                          onClick={() => onPick(optionSel(pair))}
                        >
                          <span>{pair.pair_label}</span>
                          {here && <span className="cs-check">✓</span>}
                        </button>
                      );
                    })}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
