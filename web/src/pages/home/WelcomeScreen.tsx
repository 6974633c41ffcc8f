import { HeaderBar } from "../../shared/HeaderBar";
import { Tooltip } from "../../shared/tooltips";

export function WelcomeScreen({ onCreate, onSettings }: { onCreate(): void; onSettings(): void }) {
  return (
    <div className="page">
      <HeaderBar />
      <main className="welcome">
        <h1 className="welcome-heading stagger" style={{ animationDelay: "100ms" }}>
          Welcome to Sonmerith
        </h1>
        <div className="welcome-rule stagger" style={{ animationDelay: "250ms" }} />
        <p className="welcome-line stagger" style={{ animationDelay: "400ms" }}>
          Hear your music as it was made.
        </p>
        <p className="welcome-line stagger" style={{ animationDelay: "550ms" }}>
          Let&apos;s create your first correction.
        </p>
        <button type="button" className="btn-primary stagger" style={{ animationDelay: "700ms" }} onClick={onCreate}>
          + Create Your First Profile
        </button>
      </main>
      <Tooltip label="Settings" side="left" className="gear">
        <button type="button" className="btn-icon" aria-label="Settings" onClick={onSettings}>
          ⚙
        </button>
      </Tooltip>
    </div>
  );
}
