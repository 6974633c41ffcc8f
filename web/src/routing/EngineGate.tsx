import { useEffect, useState, type ReactNode } from "react";
import { currentEngineBoot, subscribeEngineBoot, type EngineBoot } from "../api/boot";

export const GATE_STARTING = "Starting the audio engine…";
export const GATE_ERROR_HEADING = "The audio engine didn’t start";
export const GATE_ERROR_PARAGRAPH =
  "Sonmerith can’t load anything without its audio engine. Quit Sonmerith and open it again — that usually fixes it.";

export function EngineGateView({ boot, children }: { boot: EngineBoot; children: ReactNode }) {
  if (boot.phase === "ready") return <>{children}</>;
  if (boot.phase === "error") {
    return (
      <div className="engine-gate engine-gate-error" role="alert">
        <div className="engine-gate-column">
          <h1>{GATE_ERROR_HEADING}</h1>
          <p>{GATE_ERROR_PARAGRAPH}</p>
          <p className="engine-gate-detail">{boot.message}</p>
        </div>
      </div>
    );
  }
  return (
    <div className="engine-gate">
      <p className="engine-gate-starting animate-pulse">{GATE_STARTING}</p>
    </div>
  );
}

/** Renders the page only once the analysis sidecar is ready, or says why it is not. */
export function EngineGate({ children }: { children: ReactNode }) {
  const [boot, setBoot] = useState<EngineBoot>(currentEngineBoot);
  useEffect(() => subscribeEngineBoot(setBoot), []);
  return <EngineGateView boot={boot}>{children}</EngineGateView>;
}
