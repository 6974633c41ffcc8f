import { HeaderBar } from "../../shared/HeaderBar";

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
      <button type="button" className="btn-icon gear" aria-label="Settings" title="Settings" onClick={onSettings}>
        ⚙
      </button>
    </div>
  );
}
