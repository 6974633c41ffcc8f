import { useRef, useState } from "react";
import { GlyphText } from "../shared/glyphText";
import { Tooltip } from "../shared/tooltips";
import { TIP_REW_MIC_CAL } from "../shared/tips";

/** The drop zone for the session file; only the first dropped file counts. */
export function UploadZone({ busy, onFile }: { busy: boolean; onFile(file: File): void }) {
  const picker = useRef<HTMLInputElement | null>(null);
  const [over, setOver] = useState(false);
  return (
    <div
      className={`upload-zone imp-zone${over ? " drag-over" : ""}`}
      data-testid="imp-upload-zone"
      role="button"
      tabIndex={0}
      onClick={() => picker.current?.click()}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") picker.current?.click();
      }}
      onDragOver={(event) => {
        event.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(event) => {
        event.preventDefault();
        setOver(false);
        const file = event.dataTransfer.files[0];
        if (file) onFile(file);
      }}
    >
      <span className="imp-zone-arrow">↑</span>
      {busy ? (
        <p className="imp-zone-line">Uploading and parsing measurements…</p>
      ) : (
        <>
          <p className="imp-zone-line">
            Drop your REW <code>.mdat</code> session file here
          </p>
          <p className="imp-zone-sub">or click to browse</p>
          <span className="badge badge-cyan">.MDAT</span>
        </>
      )}
      <input
        ref={picker}
        type="file"
        accept=".mdat"
        hidden
        data-testid="imp-session-input"
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) onFile(file);
        }}
      />
    </div>
  );
}

/** The calibration picker; a cancelled pick leaves no calibration file. */
export function CalibrationButton({
  file,
  compact,
  onChange,
}: {
  file: File | null;
  compact: boolean;
  onChange(file: File | null): void;
}) {
  const picker = useRef<HTMLInputElement | null>(null);
  const label = compact ? (file ? "Cal ✓" : "Mic cal") : (file?.name ?? "Load calibration file");
  return (
    <span className="imp-cal">
      <Tooltip label={TIP_REW_MIC_CAL} side="bottom" as="span">
        <button type="button" className="btn-secondary imp-cal-button" onClick={() => picker.current?.click()}>
          <GlyphText text={`📎 ${label}`} />
        </button>
      </Tooltip>
      {!compact && file && <span className="imp-cal-loaded">✓ Loaded</span>}
      <input
        ref={picker}
        type="file"
        accept=".txt,.cal"
        hidden
        data-testid="imp-cal-input"
        onChange={(event) => onChange(event.target.files?.[0] ?? null)}
      />
    </span>
  );
}
