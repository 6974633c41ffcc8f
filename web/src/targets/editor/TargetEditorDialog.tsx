// The full-window Target Editor: pick or start a custom target for the page's flow, shape it on
// the canvas against a reference and a compare overlay, save, import or export it, and hand it
// back to the page with "Use ▶".

import { useEffect, useId, useRef, type ReactNode } from "react";
import { ConfirmDialog, type ConfirmAction } from "../../shared/ConfirmDialog";
import { IN_SHELL } from "../../native/bridge";
import { useModalDialog } from "../../shared/modalDialog";
import { Tooltip } from "../../shared/tooltips";
import { TargetEditorCanvas } from "../canvas/TargetEditorCanvas";
import { ImportConflictDialog } from "../library/ImportConflictDialog";
import { TargetNameDialog } from "../library/TargetNameDialog";
import { targetHeadroomDb } from "../model/curves";
import { DOMAIN_REFERENCES, REFERENCE_LABELS, domainOf } from "../model/references";
import { NEW_TARGET_NAME } from "../model/storedTarget";
import type { EditorTarget, TargetCurve } from "../model/types";
import { Dropdown } from "./Dropdown";
import {
  HEADPHONE_FLAT_NOTE,
  SIGNATURE_SAVE_TIP,
  SIGNATURE_TARGETS_URL,
  bylineOf,
  compareMenu,
  isSignatureEntry,
  menuLabel,
  referenceMenu,
  type MenuGroup,
} from "./menus";
import { useTargetEditor, type TargetEditorController } from "./useTargetEditor";
import "./editor.css";

export interface TargetEditorDialogProps {
  open: boolean;
  /** The saved custom target to start on, when the page has one. */
  initialSlug?: string | null;
  /** "headphone", or anything else for the room flow. */
  context?: string | null;
  /** The chosen target (its name may be new), its slug and the curve the editor showed for it. */
  onUse(target: EditorTarget, slug: string, curve: TargetCurve): void;
  onClose(): void;
  inShell?: boolean;
}

export const HEADROOM_LIMIT_DB = -12;

/** A titled group of menu items; the title names the group. */
function MenuGroupBox({ heading, children }: { heading: string; children: ReactNode }) {
  const id = useId();
  return (
    <div className="target-menu-group" role="group" aria-labelledby={id}>
      <div className="target-menu-heading" id={id}>
        {heading}
      </div>
      {children}
    </div>
  );
}

function OverlayMenu({
  name,
  groups,
  value,
  onPick,
}: {
  name: string;
  groups: MenuGroup[];
  value: string | null;
  onPick(v: string): void;
}) {
  const label = menuLabel(groups, value);
  return (
    <Dropdown label={label} buttonLabel={`${name}: ${label}`} minWidth={180}>
      {(close) =>
        groups.map((g) => (
          <MenuGroupBox key={g.heading} heading={g.heading}>
            {g.items.map((item) => (
              <button
                key={item.value}
                type="button"
                role="menuitemradio"
                aria-checked={item.value === value}
                className="target-menu-item"
                data-current={item.value === value}
                disabled={item.disabled}
                onClick={() => {
                  close();
                  onPick(item.value);
                }}
              >
                <span>{item.label}</span>
                {item.value === value && (
                  <span className="target-check" aria-hidden="true">
                    ✓
                  </span>
                )}
              </button>
            ))}
          </MenuGroupBox>
        ))
      }
    </Dropdown>
  );
}

function TargetPicker({ c, domain }: { c: TargetEditorController; domain: "room" | "headphone" }) {
  const list = c.state.allCustomTargets;
  const mine = list.filter((t) => !isSignatureEntry(t));
  const signature = list.filter(isSignatureEntry);
  const targetName = c.state.target?.name || NEW_TARGET_NAME;
  const entry = (t: (typeof list)[number], close: () => void) => {
    const current = t.slug === c.savedSlug;
    return (
      <button
        key={t.slug}
        type="button"
        role="menuitemradio"
        aria-checked={current}
        className={`target-menu-item${current ? " target-menu-current" : ""}`}
        data-current={current}
        onClick={() => {
          close();
          c.pickTarget(t.slug);
        }}
      >
        <span>
          {isSignatureEntry(t) && <span className="target-star">★ </span>}
          {t.name}
          {isSignatureEntry(t) && (
            <span className="target-menu-byline">{bylineOf(t.signature?.author, t.signature?.author_location)}</span>
          )}
        </span>
        {current && (
          <span className="target-check" aria-hidden="true">
            ✓
          </span>
        )}
      </button>
    );
  };
  return (
    <div className="target-picker">
      <span className="target-picker-label">Editing:</span>
      <Dropdown label={targetName} buttonLabel={`Choose target: ${targetName}`} minWidth={240}>
        {(close) => (
          <>
            {mine.length > 0 && <MenuGroupBox heading="My Targets">{mine.map((t) => entry(t, close))}</MenuGroupBox>}
            {signature.length > 0 && (
              <MenuGroupBox heading="Signature (imported)">{signature.map((t) => entry(t, close))}</MenuGroupBox>
            )}
            <hr className="target-menu-divider" />
            <MenuGroupBox heading="Start Fresh">
              {DOMAIN_REFERENCES[domain].map((r) => (
                <button
                  key={r}
                  type="button"
                  role="menuitem"
                  className="target-menu-item"
                  onClick={() => {
                    close();
                    c.pickFresh(r);
                  }}
                >
                  <span>
                    {`+ New target from ${REFERENCE_LABELS[r]}`}
                    {domain === "headphone" && r === "flat" && (
                      <span className="target-menu-byline">{HEADPHONE_FLAT_NOTE}</span>
                    )}
                  </span>
                </button>
              ))}
            </MenuGroupBox>
          </>
        )}
      </Dropdown>
    </div>
  );
}

function confirmation(c: TargetEditorController): { title: string; message: string; actions: ConfirmAction[] } | null {
  if (c.confirm === null) return null;
  const target = c.state.target;
  const quoted = `"${target?.name || "target"}"`;
  const author = target?.signature?.author;
  if (c.confirm === "unsaved-close") {
    if (author !== undefined) {
      return {
        title: `${quoted} is a signature target`,
        message: `It's by ${author} and can't be changed. Save your edit as your own target, or discard it.`,
        actions: [
          { label: "Discard", variant: "danger", onClick: c.runHeld },
          { label: "Cancel", variant: "ghost", onClick: c.dropHeld },
          { label: "Save As…", variant: "primary", onClick: () => void c.saveThenRunHeld(true) },
        ],
      };
    }
    return {
      title: `Save changes to ${quoted}?`,
      message: "You have unsaved changes that will be lost.",
      actions: [
        { label: "Discard", variant: "danger", onClick: c.runHeld },
        { label: "Cancel", variant: "ghost", onClick: c.dropHeld },
        { label: "Save", variant: "primary", onClick: () => void c.saveThenRunHeld(false) },
      ],
    };
  }
  if (author !== undefined) {
    return {
      title: `${quoted} is a signature target`,
      message: `It's by ${author} and can't be changed. Save your edit as your own target and use that — or use the original as the artist made it.`,
      actions: [
        { label: "Use the original", variant: "secondary", onClick: c.useWithoutSaving },
        { label: "Cancel", variant: "ghost", onClick: c.dropHeld },
        { label: "Save As & Use", variant: "primary", onClick: () => void c.saveThenUse(true) },
      ],
    };
  }
  return {
    title: "Save before using?",
    message: "Your target has unsaved changes.",
    actions: [
      { label: "Use without saving", variant: "secondary", onClick: c.useWithoutSaving },
      { label: "Cancel", variant: "ghost", onClick: c.dropHeld },
      { label: "Save & Use", variant: "primary", onClick: () => void c.saveThenUse(false) },
    ],
  };
}

export function TargetEditorDialog({
  open,
  initialSlug = null,
  context,
  onUse,
  onClose,
  inShell = IN_SHELL,
}: TargetEditorDialogProps) {
  const domain = domainOf(context);
  const c = useTargetEditor({ open, initialSlug, domain, inShell, onUse, onClose });
  const fileInput = useRef<HTMLInputElement | null>(null);
  // Escape is the editor's own (it first clears a band's selection); the panel itself takes the
  // focus so its title is what is heard first, and the next Tab reaches its first control.
  const panel = useModalDialog(open, { initialFocus: "dialog" });
  const overlayIds = useId();
  const saveButton = useRef<HTMLButtonElement | null>(null);
  const useButton = useRef<HTMLButtonElement | null>(null);
  const saveDisabled = !c.state.isDirty || c.state.target?.signature !== undefined;
  const naming = c.library.nameDialog !== null;
  // A save leaves Save disabled under the focus (or the name dialog gives the focus back to it):
  // the focus moves on to Use, the next thing to do with a saved target.
  useEffect(() => {
    if (!open || !saveDisabled || naming) return;
    const active = document.activeElement;
    if (active === saveButton.current || active === null || active === document.body) useButton.current?.focus();
  }, [open, saveDisabled, naming]);
  if (!open) return null;

  const { state } = c;
  const target = state.target;
  const signature = target?.signature;
  const headroom = targetHeadroomDb(state.previewCurve);
  const safe = headroom >= HEADROOM_LIMIT_DB;
  const refGroups = referenceMenu(domain);
  const cmpGroups = compareMenu(domain, state.allCustomTargets, c.savedSlug);
  const confirm = confirmation(c);

  return (
    <div className="target-editor-backdrop">
      <div
        className="target-editor-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Target Editor"
        tabIndex={-1}
        ref={panel}
      >
        <header className="target-editor-header">
          <div className="target-editor-titlebar">
            <h2 className="target-editor-title">Target Editor</h2>
            <div className="target-editor-header-actions">
              <a className="target-editor-browse" href={SIGNATURE_TARGETS_URL} target="_blank" rel="noreferrer">
                Browse Signature ↗
              </a>
              <button type="button" className="confirm-btn confirm-btn-ghost" onClick={c.close}>
                Close
              </button>
            </div>
          </div>
          <TargetPicker c={c} domain={domain} />
          {signature && (
            <div className="target-signature-line">
              <span className="target-star">★</span>{" "}
              {`Signature by ${signature.author}${signature.author_location ? ` · ${signature.author_location}` : ""}`}
              {signature.author_quote && (
                <span className="target-signature-quote" title={signature.author_quote}>
                  {`“${signature.author_quote}”`}
                </span>
              )}
            </div>
          )}
          <div className="target-overlays">
            <div className="target-overlay">
              <span id={`${overlayIds}-reference`}>Reference:</span>
              <OverlayMenu
                name="Reference"
                groups={refGroups}
                value={state.referenceOverlay.name}
                onPick={(v) => void c.changeReference(v)}
              />
              <button
                type="button"
                className="target-eye"
                onClick={c.toggleReference}
                aria-label={state.referenceOverlay.visible ? "Hide Reference overlay" : "Show Reference overlay"}
                aria-describedby={`${overlayIds}-reference`}
              >
                {state.referenceOverlay.visible ? "◉" : "○"}
              </button>
            </div>
            <div className="target-overlay">
              <span id={`${overlayIds}-compare`}>Compare:</span>
              <OverlayMenu
                name="Compare"
                groups={cmpGroups}
                value={state.compareOverlay.name}
                onPick={(v) => void c.changeCompare(v)}
              />
              <button
                type="button"
                className="target-eye"
                onClick={c.toggleCompare}
                aria-label={state.compareOverlay.visible ? "Hide Compare overlay" : "Show Compare overlay"}
                aria-describedby={`${overlayIds}-compare`}
              >
                {state.compareOverlay.visible ? "◉" : "○"}
              </button>
            </div>
          </div>
        </header>
        <main className="target-editor-body">
          <TargetEditorCanvas
            bands={state.bands}
            previewCurve={state.previewCurve}
            synthesizedCurve={state.synthesizedCurve}
            referenceCurve={state.referenceCurve}
            compareCurve={state.compareCurve}
            showReference={state.referenceOverlay.visible}
            showCompare={state.compareOverlay.visible}
            selectedZone={state.selectedBandZone}
            editingField={state.editingPopupField}
            onAddBand={c.edit.addBand}
            onUpdateBand={c.edit.updateBand}
            onDeleteBand={c.edit.deleteBand}
            onSelectBand={c.actions.selectBand}
            onQChange={c.edit.qChange}
            onDragEnd={() => undefined}
            onZoneChange={c.edit.changeZone}
            onStartEdit={c.actions.setEditingPopupField}
            onCommitField={c.edit.commitField}
            onCancelEdit={() => c.actions.setEditingPopupField(null)}
          />
        </main>
        <footer className="target-editor-footer">
          <div className={`target-headroom ${safe ? "target-headroom-safe" : "target-headroom-warn"}`}>
            {`Headroom: ${headroom.toFixed(1)} dB `}
            <span>{safe ? "✓ within safe range" : "Consider reducing bass boost"}</span>
          </div>
          <div className="target-editor-buttons">
            <div className="target-editor-buttons-left">
              <button
                type="button"
                className="confirm-btn confirm-btn-secondary"
                onClick={() => fileInput.current?.click()}
              >
                Import
              </button>
              <input
                ref={fileInput}
                type="file"
                accept=".sonmerith-target,.json"
                hidden
                data-testid="target-import-file"
                onChange={(e) => {
                  const file = e.currentTarget.files?.[0];
                  e.currentTarget.value = "";
                  if (file) void c.library.importFile(file);
                }}
              />
              <button
                type="button"
                className="confirm-btn confirm-btn-secondary"
                disabled={!target}
                onClick={() => void c.library.exportTarget()}
              >
                Export
              </button>
            </div>
            <div className="target-editor-buttons-right">
              <button type="button" className="confirm-btn confirm-btn-ghost" onClick={c.close}>
                Cancel
              </button>
              <Tooltip label={signature ? SIGNATURE_SAVE_TIP : null} as="span">
                <button
                  ref={saveButton}
                  type="button"
                  className="confirm-btn confirm-btn-secondary"
                  disabled={saveDisabled}
                  onClick={() => void c.library.save()}
                >
                  Save
                </button>
              </Tooltip>
              <button
                type="button"
                className="confirm-btn confirm-btn-secondary"
                disabled={state.bands.length === 0}
                onClick={() => void c.library.saveAs()}
              >
                Save As
              </button>
              <button
                ref={useButton}
                type="button"
                className="confirm-btn confirm-btn-primary"
                onClick={() => void c.useTarget()}
              >
                Use <span aria-hidden="true">▶</span>
              </button>
            </div>
          </div>
        </footer>
        {c.toast && (
          <div className="target-toast" role="status">
            {`✓ ${c.toast}`}
          </div>
        )}
      </div>
      <ConfirmDialog
        open={confirm !== null}
        title={confirm?.title ?? ""}
        message={confirm?.message ?? ""}
        actions={confirm?.actions ?? []}
      />
      <TargetNameDialog
        state={c.library.nameDialog}
        domain={domain}
        onNameChange={c.library.setDialogName}
        onSubmit={(r) => void c.library.submitSaveAs(r)}
        onCancel={c.library.cancelSaveAs}
      />
      <ImportConflictDialog
        detail={c.library.importConflict?.detail ?? null}
        onResolve={(mode) => {
          const file = c.library.importConflict?.file;
          if (file) void c.library.importFile(file, mode);
        }}
        onCancel={c.library.cancelImportConflict}
      />
      <ConfirmDialog
        open={c.info !== null}
        title={c.info?.title ?? ""}
        message={c.info?.message ?? ""}
        actions={[{ label: "OK", variant: "primary", onClick: c.closeInfo }]}
      />
    </div>
  );
}

/** The name the generate page knows this dialog by. */
export const TargetEditor = TargetEditorDialog;
