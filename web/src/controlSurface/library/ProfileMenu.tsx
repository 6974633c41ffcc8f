// The header's profile button and its menu: rooms, then headphones, each row with its delete
// button; "+ New Profile" at the end.

import { useEffect, useRef, useState } from "react";
import { anyModalOpen } from "../../shared/modalDialog";
import { deleteBlockReason, TYPE_MARK, type ProfileRecord } from "./profileRecords";
import "./library.css";

export interface ProfileMenuButtonProps {
  records: ProfileRecord[];
  loaded: ProfileRecord | null;
  /** The engaged profile's slug while routing is "engaged", else null. */
  engagedSlug: string | null;
  /** A row was clicked: the page loads the record (library `load`) and runs its pick. */
  onPick(record: ProfileRecord): void;
  /** A row's delete button was clicked (library `requestDelete`). */
  onDelete(record: ProfileRecord): void;
  /** "+ New Profile": opens the new-profile chooser. */
  onNewProfile(): void;
  /** The menu opened: the page closes the output menu. */
  onOpen?(): void;
  /** Controlled open state; left out, the button keeps its own. */
  open?: boolean;
  onOpenChange?(open: boolean): void;
}

export function ProfileMenuButton(props: ProfileMenuButtonProps) {
  const { records, loaded, engagedSlug } = props;
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.open ?? ownOpen;
  const panel = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);

  const setOpen = (next: boolean) => {
    setOwnOpen(next);
    props.onOpenChange?.(next);
    if (next) props.onOpen?.();
  };
  const setOpenRef = useRef(setOpen);
  setOpenRef.current = setOpen;

  // The outside-press listener is attached after a zero-delay timer so the press that opened
  // the menu does not close it again.
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (panel.current?.contains(target) || button.current?.contains(target)) return;
      setOpenRef.current(false);
    };
    const timer = setTimeout(() => document.addEventListener("mousedown", onDown), 0);
    // Escape closes the menu wherever the focus is; the focus comes back to the button only
    // from inside the menu (or from nowhere), never away from a control elsewhere.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || anyModalOpen()) return;
      const active = document.activeElement;
      const lost = active === null || active === document.body;
      setOpenRef.current(false);
      if (lost || panel.current?.contains(active)) button.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  // Each row goes with the menu: the focus waits on the button, so a pick leaves it there and a
  // dialog opened from a row (the delete question) gives it back there.
  const closeOnButton = () => {
    setOpen(false);
    button.current?.focus();
  };

  const rooms = records.filter((r) => r.type === "room");
  const headphones = records.filter((r) => r.type === "headphone");

  const row = (record: ProfileRecord) => {
    const reason = deleteBlockReason(record, loaded?.slug ?? null, engagedSlug);
    const isLoaded = record.slug === loaded?.slug;
    return (
      <li key={record.slug} className={`profile-row${isLoaded ? " loaded" : ""}`}>
        <button
          type="button"
          className="profile-row-pick"
          aria-current={isLoaded ? "true" : undefined}
          onClick={() => {
            closeOnButton();
            props.onPick(record);
          }}
        >
          <span className="profile-mark">{TYPE_MARK[record.type]}</span>
          <span className="profile-row-name">{record.name}</span>
          {isLoaded && (
            <span className="profile-check" aria-hidden="true">
              ✓
            </span>
          )}
        </button>
        <button
          type="button"
          className="profile-row-delete"
          disabled={reason !== null}
          aria-label={reason ?? `Delete ${record.name}`}
          title={reason ?? `Delete ${record.name}`}
          onClick={() => {
            closeOnButton();
            props.onDelete(record);
          }}
        >
          🗑
        </button>
      </li>
    );
  };

  return (
    <div
      className="profile-menu-anchor"
      onKeyDown={(event) => {
        if (open && event.key === "Escape") {
          event.preventDefault();
          setOpen(false);
          button.current?.focus();
        }
      }}
      onBlur={(event) => {
        // Tab (or anything else) taking the focus out of the button and its menu closes it.
        const next = event.relatedTarget;
        if (open && next instanceof Node && !event.currentTarget.contains(next)) setOpen(false);
      }}
    >
      <button ref={button} type="button" className="profile-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="profile-button-name">{loaded?.name ?? "No profile"}</span>
        {loaded && <span className="profile-mark">{TYPE_MARK[loaded.type]}</span>}
        <span className={`profile-caret${open ? " open" : ""}`} aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="profile-menu neu-raised-sm" ref={panel} data-testid="profile-menu">
          {records.length === 0 && <p className="profile-menu-empty">No profiles yet. Create one below.</p>}
          {rooms.length > 0 && (
            <section>
              <h3 className="profile-menu-heading">My Rooms</h3>
              <ul className="profile-list">{rooms.map(row)}</ul>
            </section>
          )}
          {headphones.length > 0 && (
            <section>
              <h3 className="profile-menu-heading">My Headphones</h3>
              <ul className="profile-list">{headphones.map(row)}</ul>
            </section>
          )}
          <button
            type="button"
            className="profile-menu-new"
            onClick={() => {
              // The row goes with the menu: the dialog it opens gives the focus back to the
              // button that opened the menu.
              closeOnButton();
              props.onNewProfile();
            }}
          >
            + New Profile
          </button>
        </div>
      )}
    </div>
  );
}
