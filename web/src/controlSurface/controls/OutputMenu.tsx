// The "OUTPUT:" button of the bottom bar and the menu that opens upward from it: one row per
// device with a single stereo pair, and a side list of pairs for a device with more.

import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { focusFirstItem, moveMenuFocus } from "../../shared/menuKeys";
import { isTabKey } from "../../shared/tabKey";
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

/** The element inside `root` whose data attribute `key` reads `value` (a device UID can hold any text). */
function byData(root: HTMLElement | null, key: string, value: string): HTMLElement | null {
  if (!root) return null;
  return (
    Array.from(root.querySelectorAll<HTMLElement>("[data-device], [data-pairs-of]")).find(
      (el) => el.dataset[key] === value,
    ) ?? null
  );
}

export function OutputMenu({ outputs, current, open, onToggle, onPick, onDismiss }: OutputMenuProps) {
  const root = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLDivElement | null>(null);
  const headingId = useId();
  const [hovered, setHovered] = useState<string | null>(null);
  // A device row opened from the keyboard hands the focus to its first pair once that is drawn.
  const focusPairsOf = useRef<string | null>(null);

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

  // The menu takes the focus as it opens: onto the current output's row when it has one.
  useLayoutEffect(() => {
    if (open) focusFirstItem(menu.current, (items) => items.find((i) => i.dataset.current === "true"));
  }, [open]);
  useLayoutEffect(() => {
    const uid = focusPairsOf.current;
    if (uid === null || hovered !== uid) return;
    focusPairsOf.current = null;
    focusFirstItem(byData(menu.current, "pairsOf", uid));
  });

  const label = current ? outputSelLabel(current, outputs) : CHOOSE_OUTPUT;
  const groups = groupOutputs(outputs);

  const closeBack = () => {
    onDismiss();
    button.current?.focus();
  };
  // The focus goes back to the button with the pick: the menu's rows go with the menu.
  const pick = (pair: OutputOption) => {
    onPick(optionSel(pair));
    button.current?.focus();
  };

  const onMenuKey = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const device = target.dataset.device;
    if (event.key === "Escape") {
      event.preventDefault();
      closeBack();
    } else if (isTabKey(event)) {
      // From the button, which stays, the browser's own Tab moves on to the next control;
      // Shift+Tab stops on the button itself, the control before the menu.
      if (event.shiftKey) event.preventDefault();
      button.current?.focus();
      onDismiss();
    } else if (device !== undefined && (event.key === "ArrowRight" || event.key === "Enter" || event.key === " ")) {
      event.preventDefault();
      focusPairsOf.current = device;
      setHovered(device);
    } else if (event.key === "ArrowLeft" && target.dataset.pairOf !== undefined) {
      event.preventDefault();
      const uid = target.dataset.pairOf;
      setHovered(null);
      byData(menu.current, "device", uid)?.focus();
    } else if (menu.current) moveMenuFocus(menu.current, event);
  };

  return (
    <div className="cs-output" ref={root}>
      <button
        ref={button}
        type="button"
        className="cs-output-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={onToggle}
      >
        <span className="cs-output-label">{label}</span>
        <span className={open ? "cs-chevron cs-chevron-open" : "cs-chevron"} aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="cs-output-menu" onKeyDown={onMenuKey}>
          <div className="cs-menu-heading" id={headingId}>
            Output Device
          </div>
          {groups.length === 0 ? (
            <div className="cs-menu-empty" role="status">
              {NO_OUTPUT_DEVICES}
            </div>
          ) : (
            <div
              role="menu"
              aria-labelledby={headingId}
              ref={menu}
              onFocus={(event) => {
                // The keyboard leaving a device's pairs for another row closes them.
                const group = (event.target as HTMLElement).closest<HTMLElement>("[data-group]")?.dataset.group;
                if (hovered !== null && group !== hovered) setHovered(null);
              }}
            >
              {groups.map((group) => {
                const isCurrent = group.pairs.some((p) => sameOutput(p, current));
                if (group.inline) {
                  const pair = group.pairs[0] as OutputOption;
                  return (
                    <button
                      key={group.device_uid}
                      type="button"
                      role="menuitemradio"
                      aria-checked={isCurrent}
                      tabIndex={-1}
                      data-current={isCurrent}
                      className={`cs-menu-row${isCurrent ? " cs-menu-current" : ""}${suitable(pair) ? "" : " cs-dimmed"}`}
                      onClick={() => pick(pair)}
                    >
                      <span>{group.device_label}</span>
                      {isCurrent && (
                        <span className="cs-check" aria-hidden="true">
                          ✓
                        </span>
                      )}
                    </button>
                  );
                }
                const first = group.pairs[0] as OutputOption;
                const showPairs = hovered === group.device_uid;
                return (
                  <div
                    key={group.device_uid}
                    className="cs-menu-group"
                    role="none"
                    data-group={group.device_uid}
                    onMouseEnter={() => setHovered(group.device_uid)}
                    onMouseLeave={() => setHovered((h) => (h === group.device_uid ? null : h))}
                  >
                    <div
                      className={`cs-menu-row cs-menu-device${isCurrent ? " cs-menu-current" : ""}${suitable(first) ? "" : " cs-dimmed"}`}
                      role="menuitem"
                      tabIndex={-1}
                      data-device={group.device_uid}
                      data-current={isCurrent}
                      aria-haspopup="menu"
                      aria-expanded={showPairs}
                    >
                      <span>{group.device_label}</span>
                      <span className="cs-submenu-mark" aria-hidden="true">
                        ▸
                      </span>
                    </div>
                    {showPairs && (
                      <div
                        className="cs-pair-list"
                        role="menu"
                        aria-label={group.device_label}
                        data-pairs-of={group.device_uid}
                      >
                        {group.pairs.map((pair) => {
                          const here = sameOutput(pair, current);
                          return (
                            <button
                              key={`${pair.ch_l}-${pair.ch_r}`}
                              type="button"
                              role="menuitemradio"
                              aria-checked={here}
                              tabIndex={-1}
                              data-pair-of={group.device_uid}
                              data-current={here}
                              className={`cs-menu-row${here ? " cs-menu-current" : ""}${suitable(pair) ? "" : " cs-dimmed"}`}
                              onClick={() => pick(pair)}
                            >
                              <span>{pair.pair_label}</span>
                              {here && (
                                <span className="cs-check" aria-hidden="true">
                                  ✓
                                </span>
                              )}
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
      )}
    </div>
  );
}
