import { useNavigate } from "react-router";
import { useModalDialog } from "../../shared/modalDialog";

export function NewProfileChooser({ onClose }: { onClose(): void }) {
  const navigate = useNavigate();
  const panel = useModalDialog(true, { onEscape: onClose });
  return (
    <div
      className="modal-overlay"
      data-testid="chooser-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="chooser neu-raised" role="dialog" aria-modal="true" aria-label="Create New Profile" ref={panel}>
        <button type="button" className="btn-icon chooser-close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
        <h2 className="chooser-title">Create New Profile</h2>
        <p className="chooser-question">What are we correcting?</p>
        <div className="chooser-cards">
          <button type="button" className="chooser-card neu-raised-sm" onClick={() => navigate("/capture")}>
            <span className="chooser-icon" aria-hidden="true">
              🔊
            </span>
            <span className="chooser-name">Room</span>
            <span className="chooser-line">Speaker correction</span>
            <span className="chooser-line">guided in-app capture</span>
            <span className="chooser-go">→ Capture &amp; Qualify</span>
          </button>
          <button type="button" className="chooser-card neu-raised-sm" onClick={() => navigate("/headphones")}>
            <span className="chooser-icon" aria-hidden="true">
              🎧
            </span>
            <span className="chooser-name">Headphones</span>
            <span className="chooser-line">Headphone correction</span>
            <span className="chooser-line">780+ models, from the presets published by the OPRA project</span>
            <span className="chooser-go">→ Pick Headphone</span>
          </button>
        </div>
      </div>
    </div>
  );
}
