import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { focusFirstItem, moveMenuFocus } from "../shared/menuKeys";
import { isTabKey } from "../shared/tabKey";
import type { Measurement } from "./autoAssign";
import {
  CHANNELS,
  holderOf,
  POSITIONS_ON_SCREEN,
  slotKey,
  slotParts,
  SLOT_COUNT,
  type Assignment,
  type SlotKey,
} from "./slots";

const MIME = "application/x-sonmerith-measurement";

export interface AssignBoardProps {
  measurements: readonly Measurement[];
  assignment: Assignment;
  onDrop(measurementId: string, key: SlotKey): void;
}

/** A slot in the board's own words: its position's label, then its channel ("CENTER L"). */
export function slotWords(key: SlotKey): string {
  const { position, channel } = slotParts(key);
  const label = POSITIONS_ON_SCREEN.find((p) => p.position === position)?.label ?? position;
  return `${label} ${channel}`;
}

/**
 * What a chip says after its name to assistive technology: the channel and slot keys it draws
 * would read as code, so the board's words instead.
 */
export function chipWords(m: Measurement, slot: SlotKey | undefined): string {
  const channel = m.channel ? `, channel ${m.channel}` : "";
  return `${channel}, ${slot !== undefined ? `on ${slotWords(slot)}` : "not assigned"}`;
}

/** Every slot in the order the board shows them: left to right, L above R. */
const SLOTS_ON_SCREEN = POSITIONS_ON_SCREEN.flatMap(({ position, label }) =>
  CHANNELS.map((channel) => ({ key: slotKey(position, channel), position, label, channel })),
);

/**
 * A chip's menu of the six slots: the keyboard's way to do what a drop does (and a click's). The
 * chip's own slot is checked; choosing a slot gives it to the chip exactly as a drop would.
 */
function SlotMenu({
  measurement,
  assignment,
  names,
  onPick,
  onClose,
}: {
  measurement: Measurement;
  assignment: Assignment;
  names: ReadonlyMap<string, string>;
  onPick(key: SlotKey): void;
  onClose(refocus: boolean): void;
}) {
  const menu = useRef<HTMLDivElement | null>(null);
  const own = assignment.get(measurement.id);
  useLayoutEffect(() => {
    focusFirstItem(menu.current, (items) => items.find((i) => i.dataset.current === "true"));
  }, []);
  return (
    <div
      className="imp-slot-menu neu-raised-sm"
      role="menu"
      aria-label={`Assign ${measurement.name} to`}
      ref={menu}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          onClose(true);
        } else if (isTabKey(event)) {
          // The chip, which stays, is the control before the menu: Shift+Tab stops there, and
          // from there the browser's own Tab moves on to the next control.
          if (event.shiftKey) event.preventDefault();
          onClose(true);
        } else if (menu.current) moveMenuFocus(menu.current, event);
      }}
    >
      {SLOTS_ON_SCREEN.map(({ key, position, label, channel }) => {
        const holder = holderOf(assignment, key);
        const mine = own === key;
        return (
          <button
            key={key}
            type="button"
            role="menuitemradio"
            aria-checked={mine}
            tabIndex={-1}
            data-current={mine}
            data-testid={`slot-choice-${key}`}
            className={`imp-slot-choice${mine ? " imp-slot-choice-current" : ""}`}
            onClick={() => onPick(key)}
          >
            <span className="imp-slot-choice-key">{`${position} ${channel}`}</span>
            <span className="imp-slot-choice-place">{label}</span>
            <span className="imp-slot-choice-holder">{holder !== null ? (names.get(holder) ?? "") : "— empty —"}</span>
          </button>
        );
      })}
    </div>
  );
}

/** The six slots between the two speakers, and the chips that are dragged onto them. */
export function AssignBoard({ measurements, assignment, onDrop }: AssignBoardProps) {
  // The dragged chip is kept here as well as in the drag data: the data cannot be read during
  // dragover, and some engines hand it back only on drop.
  const [dragged, setDragged] = useState<string | null>(null);
  const [hover, setHover] = useState<SlotKey | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const chips = useRef<HTMLDivElement | null>(null);
  const byId = new Map(measurements.map((m) => [m.id, m]));
  const names = new Map(measurements.map((m) => [m.id, m.name]));
  const chipsTitle = useId();

  // A press outside the open menu closes it.
  useEffect(() => {
    if (menuFor === null) return undefined;
    const onPress = (event: MouseEvent) => {
      const anchor = chips.current?.querySelector(`[data-menu-anchor="open"]`);
      if (anchor && !anchor.contains(event.target as Node)) setMenuFor(null);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuFor]);

  const closeMenu = (refocus: boolean) => {
    const id = menuFor;
    setMenuFor(null);
    if (refocus && id !== null)
      Array.from(chips.current?.querySelectorAll<HTMLElement>("[data-chip]") ?? [])
        .find((chip) => chip.dataset.chip === id)
        ?.focus();
  };

  const dropOn = (key: SlotKey, data: string) => {
    const id = dragged ?? (data !== "" ? data : null);
    setHover(null);
    setDragged(null);
    if (id !== null && byId.has(id)) onDrop(id, key);
  };

  return (
    <section className="imp-board neu-flat">
      <div className="imp-board-head">
        <span className="imp-speaker">Left Speaker</span>
        <h3 className="imp-board-title">Assign measurements to capture positions</h3>
        <span className="imp-speaker">Right Speaker</span>
      </div>
      <p className="imp-board-hint">
        Drag any measurement chip onto its L / R slot at each cluster point. We auto-fill from names — adjust if wrong.
      </p>
      <div className="imp-positions">
        {POSITIONS_ON_SCREEN.map(({ position, label, sub, center }) => (
          <div key={position} className={`imp-position${center ? " imp-position-center" : ""}`}>
            <span className="imp-position-label">{label}</span>
            <span className="imp-position-sub">{sub}</span>
            <div className="imp-slots">
              {CHANNELS.map((channel) => {
                const key = slotKey(position, channel);
                const holder = holderOf(assignment, key);
                const name = holder !== null ? (byId.get(holder)?.name ?? "") : null;
                return (
                  <div
                    key={key}
                    className={`imp-slot neu-inset-sm${hover === key ? " imp-slot-over" : ""}${holder ? " imp-slot-filled" : ""}`}
                    data-testid={`slot-${key}`}
                    onDragOver={(event) => {
                      event.preventDefault();
                      if (hover !== key) setHover(key);
                    }}
                    onDragLeave={() => setHover((h) => (h === key ? null : h))}
                    onDrop={(event) => {
                      event.preventDefault();
                      dropOn(key, event.dataTransfer?.getData(MIME) ?? "");
                    }}
                  >
                    <span className="imp-slot-channel">{channel}</span>
                    {name !== null ? (
                      <span className="imp-slot-name" title={name}>
                        {name}
                      </span>
                    ) : (
                      <span className="imp-slot-empty">— drop —</span>
                    )}
                  </div>
                );
              })}
            </div>
          </div>
        ))}
      </div>
      <p className="imp-counter">{`${assignment.size} / ${SLOT_COUNT} assigned`}</p>
      <p className="imp-chips-title" id={chipsTitle}>
        Measurement chips · drag to assign
      </p>
      <div className="imp-chips" ref={chips} role="group" aria-labelledby={chipsTitle}>
        {measurements.map((m) => {
          const slot = assignment.get(m.id);
          const open = menuFor === m.id;
          return (
            <span key={m.id} className="imp-chip-anchor" data-menu-anchor={open ? "open" : undefined}>
              <button
                type="button"
                className={`imp-chip neu-raised-sm${dragged === m.id ? " imp-chip-dragging" : ""}`}
                data-testid={`chip-${m.id}`}
                data-chip={m.id}
                draggable
                title={m.name}
                aria-haspopup="menu"
                aria-expanded={open}
                onClick={() => setMenuFor(open ? null : m.id)}
                onKeyDown={(event) => {
                  if (!open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
                    event.preventDefault();
                    setMenuFor(m.id);
                  }
                }}
                onDragStart={(event) => {
                  setMenuFor(null);
                  event.dataTransfer?.setData(MIME, m.id);
                  if (event.dataTransfer) event.dataTransfer.effectAllowed = "move";
                  setDragged(m.id);
                }}
                onDragEnd={() => {
                  setDragged(null);
                  setHover(null);
                }}
              >
                <span className="imp-chip-channel" aria-hidden="true">
                  {m.channel ?? ""}
                </span>
                <span className="imp-chip-name">{m.name}</span>
                {slot !== undefined && (
                  <span className="imp-chip-slot" aria-hidden="true">
                    {slot}
                  </span>
                )}
                <span className="sr-only">{chipWords(m, slot)}</span>
              </button>
              {open && (
                <SlotMenu
                  measurement={m}
                  assignment={assignment}
                  names={names}
                  onPick={(key) => {
                    onDrop(m.id, key);
                    closeMenu(true);
                  }}
                  onClose={closeMenu}
                />
              )}
            </span>
          );
        })}
      </div>
    </section>
  );
}
