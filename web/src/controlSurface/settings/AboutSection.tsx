// "About": the version and two links out.

import { useEffect, useState } from "react";
import { appVersion, IN_SHELL } from "../../native/bridge";
import { MANUAL_URL, SUPPORT_MAILTO } from "../../shared/guide";
import { OWN_BUILD_TEXT, ownBuildNumber } from "../updates/manifest";

/** "v" and the version, then " · build " and the own build when there is one; empty without a version. */
export function versionText(version: string | null, ownBuild: number | null): string {
  if (!version) return "";
  return `v${version}${ownBuild !== null ? ` · build ${ownBuild}` : ""}`;
}

export function AboutSection({ inShell = IN_SHELL }: { inShell?: boolean }) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    if (!inShell) return undefined;
    let live = true;
    appVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [inShell]);

  const text = inShell ? versionText(version, ownBuildNumber(OWN_BUILD_TEXT)) : "";
  return (
    <section className="settings-section">
      <h3 className="settings-heading">About</h3>
      <div className="settings-row-title" data-testid="about-version">{`Sonmerith ${text}`}</div>
      <a className="settings-link" href={MANUAL_URL} target="_blank" rel="noreferrer">
        Setup guide <span aria-hidden="true">↗</span>
      </a>
      <a className="settings-link" href={SUPPORT_MAILTO}>
        Contact support <span aria-hidden="true">↗</span>
      </a>
    </section>
  );
}
