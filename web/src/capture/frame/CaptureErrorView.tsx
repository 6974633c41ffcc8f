/** Replaces the wizard when its own work failed (session, stage-1 save, retake). */
export function CaptureErrorView({
  message,
  onTryAgain,
  onLeave,
}: {
  message: string;
  onTryAgain: () => void;
  onLeave: () => void;
}) {
  return (
    <main className="capture-error" role="alert">
      <h1>Capture flow error</h1>
      <p className="capture-error-message">{message}</p>
      <div className="capture-error-actions">
        <button type="button" className="btn-primary" onClick={onTryAgain}>
          ↻ Try again
        </button>
        <button type="button" className="btn-secondary" onClick={onLeave}>
          Back to Control Surface
        </button>
      </div>
    </main>
  );
}
