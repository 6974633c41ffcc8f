import { useState } from "react";
import type { Measurement } from "./autoAssign";
import { CHANNELS, holderOf, POSITIONS_ON_SCREEN, slotKey, SLOT_COUNT, type Assignment, type SlotKey } from "./slots";

const MIME = "application/x-sonmerith-measurement";

export interface AssignBoardProps {
  measurements: readonly Measurement[];
  assignment: Assignment;
  onDrop(measurementId: string, key: SlotKey): void;
}

/** The six slots between the two speakers, and the chips that are dragged onto them. */
export function AssignBoard({ measurements, assignment, onDrop }: AssignBoardProps) {
  // The dragged chip is kept here as well as in the drag data: the data cannot be read during
  // dragover, and some engines hand it back only on drop.
  const [dragged, setDragged] = useState<string | null>(null);
  const [hover, setHover] = useState<SlotKey | null>(null);
  const byId = new Map(measurements.map((m) => [m.id, m]));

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
      <p className="imp-chips-title">Measurement chips · drag to assign</p>
      <div className="imp-chips">
        {measurements.map((m) => {
          const slot = assignment.get(m.id);
          return (
            <div
              key={m.id}
              className={`imp-chip neu-raised-sm${dragged === m.id ? " imp-chip-dragging" : ""}`}
              data-testid={`chip-${m.id}`}
              draggable
              title={m.name}
              onDragStart={(event) => {
                event.dataTransfer?.setData(MIME, m.id);
                if (event.dataTransfer) event.dataTransfer.effectAllowed = "move";
                setDragged(m.id);
              }}
              onDragEnd={() => {
                setDragged(null);
                setHover(null);
              }}
            >
              <span className="imp-chip-channel">{m.channel ?? ""}</span>
              <span className="imp-chip-name">{m.name}</span>
              {slot !== undefined && <span className="imp-chip-slot">{slot}</span>}
            </div>
          );
        })}
      </div>
    </section>
  );
}
