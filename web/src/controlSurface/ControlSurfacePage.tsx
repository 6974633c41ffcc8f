// The home screen for a user with profiles: the loaded correction, played system-wide. The
// controller owns every command to the native side; the profile library, the graph, the
// presence chip and the update notice plug in through the slots.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { IN_SHELL } from "../native/bridge";
import { BrandMark, Wordmark } from "../shared/HeaderBar";
import { Tooltip } from "../shared/tooltips";
import { routingOf } from "../systemwide/rules";
import type { ProfileRef } from "./controller/correctionController";
import { useCorrectionController } from "./controller/useCorrectionController";
import { CorrectionPill, DivergenceNote } from "./controls/CorrectionPill";
import { IntensityRail } from "./controls/IntensityRail";
import { LevelMeters } from "./controls/LevelMeters";
import { MonitoringControls } from "../systemwide/monitoring/MonitoringControls";
import { OutputGainKnob } from "./controls/OutputGainKnob";
import { OutputMenu } from "./controls/OutputMenu";
import type { ControlSurfaceSlots, LibraryBinding, LibraryContext } from "./slots";
import "./ControlSurfacePage.css";

export interface ControlSurfaceLanding {
  /** The profile to load first (slug), or null. */
  profile: string | null;
  /** The user arrived from a correction run. */
  fromCorrection: boolean;
  /** The rail's starting level, handed to the first profile selection for that profile. */
  intensity: number | null;
}

export interface ControlSurfacePageProps {
  landing: ControlSurfaceLanding;
  onNewProfile(): void;
  onOpenSettings(): void;
  slots?: ControlSurfaceSlots;
}

const NO_PROFILES: readonly ProfileRef[] = [];
const NO_LIBRARY: LibraryBinding = {
  loadedSlug: null,
  profiles: NO_PROFILES,
  firstChoiceMade: false,
  followLoad: () => undefined,
};
const noLibrary = (): LibraryBinding => NO_LIBRARY;

/** The display name of a slug: its record's name, else the slug, else "". */
const nameFor = (slug: string | null | undefined, profiles: readonly ProfileRef[]): string =>
  slug ? (profiles.find((p) => p.slug === slug)?.name ?? slug) : "";

export function ControlSurfacePage({ landing, onNewProfile, onOpenSettings, slots = {} }: ControlSurfacePageProps) {
  const useLibrary = slots.useLibrary ?? noLibrary;
  // The library's follow-load of the latest render, so the controller never holds a stale one.
  const followRef = useRef<(slug: string) => void>(() => undefined);
  const onFollowLoad = useCallback((slug: string) => followRef.current(slug), []);

  const { controller, view } = useCorrectionController(
    { fromCorrection: landing.fromCorrection, landedProfile: landing.profile, landedLevel: landing.intensity },
    onFollowLoad,
  );

  const status = view.status;
  const routing = status ? routingOf(status) : null;
  const engagedSlug = routing === "engaged" ? (status?.state?.active_profile ?? null) : null;

  // The library's first choice waits for this when it has nothing of the user's to go by.
  const nativeChoice = useMemo(
    () => (view.statusRead ? { engaged: engagedSlug } : null),
    [view.statusRead, engagedSlug],
  );

  const context: LibraryContext = {
    landedProfile: landing.profile,
    intensity: view.intensity,
    railDragEnds: view.railDragEnds,
    engagedSlug,
    routing,
    nativeChoice,
    pickProfile: (slug) => void controller.pickProfile(slug),
    profileMenuOpen: view.profileMenuOpen,
    setProfileMenuOpen: controller.setProfileMenuOpen,
    openNewProfile: onNewProfile,
  };
  const library = useLibrary(context);

  // The library owns the loaded profile and the list; the controller is told of each change.
  const { loadedSlug, profiles, firstChoiceMade } = library;
  useEffect(() => {
    controller.setLibrary({ loadedSlug, profiles, firstChoiceMade });
  }, [controller, loadedSlug, profiles, firstChoiceMade]);
  useLayoutEffect(() => {
    followRef.current = library.followLoad;
  });

  const onDismissOutputMenu = useCallback(() => controller.closeOutputMenu(), [controller]);
  const engagedName = nameFor(status?.state?.active_profile, profiles);
  const loadedName = useMemo(() => nameFor(loadedSlug, profiles), [loadedSlug, profiles]);
  const { Presence, Graph, UpdateBanner } = slots;

  return (
    <div className="page control-surface" data-profile={landing.profile ?? ""} data-intensity={landing.intensity ?? ""}>
      <header className="header-bar cs-header">
        <span className="brand-link">
          <BrandMark />
          <Wordmark />
        </span>
        <div className="cs-header-middle">{library.profileButton}</div>
        <div className="cs-header-right">
          {Presence && <Presence inShell={IN_SHELL} profiles={profiles} />}
          {IN_SHELL && (
            <div className="cs-pill-column">
              <CorrectionPill
                status={status}
                driver={view.driver}
                busy={view.busy}
                bypassed={view.bypass}
                engagedName={engagedName}
                onClick={() => void controller.powerToggle()}
              />
              <DivergenceNote show={view.divergent} engagedName={engagedName} loadedName={loadedName} />
            </div>
          )}
        </div>
      </header>

      {UpdateBanner && <UpdateBanner />}
      {library.restoreNotice}
      {view.notice && (
        <div className="cs-notice" role="status">
          <span className="cs-notice-text">{view.notice.text}</span>
          {view.notice.kind === "ordinary" && (
            <button type="button" className="cs-notice-dismiss" aria-label="Dismiss" onClick={controller.dismissNotice}>
              ×
            </button>
          )}
        </div>
      )}

      <main className="cs-body">
        <div className="cs-left">
          <IntensityRail
            level={view.intensity}
            onSetLevel={controller.setIntensity}
            onDragStart={() => controller.setRailDragging(true)}
            onDragEnd={controller.endRailDrag}
          />
        </div>
        <section className="cs-centre neu-raised">
          {Graph && <Graph loadedSlug={loadedSlug} intensity={view.intensity} bypassed={view.bypass} />}
        </section>
        <aside className="cs-right">
          <LevelMeters active={IN_SHELL && routing === "engaged"} />
          <OutputGainKnob
            gainDb={view.outputGainDb}
            onSetGain={controller.setOutputGain}
            onDragChange={controller.setGainDragging}
          />
          <MonitoringControls
            bypassed={view.bypass}
            mono={view.mono}
            dim={view.dim}
            trimDb={view.bypassTrimDb}
            trimLimitDb={view.bypassTrimMaxDb}
            trimLimitKnown={view.bypassTrimMaxKnown}
            onToggleBypass={controller.toggleBypass}
            onToggleMono={controller.toggleMono}
            onToggleDim={controller.toggleDim}
            onTrimChange={controller.setBypassTrim}
            onTrimDragging={controller.setTrimDragging}
            correctionRunning={!IN_SHELL || (view.flagOn && routing === "engaged")}
          />
        </aside>
      </main>

      <footer className="bottom-bar cs-bottom">
        <span className="bottom-bar-label">OUTPUT:</span>
        <OutputMenu
          outputs={view.outputs}
          current={view.currentOutput}
          open={view.outputMenuOpen}
          onToggle={() => void controller.toggleOutputMenu()}
          onPick={(sel) => void controller.pickOutput(sel)}
          onDismiss={onDismissOutputMenu}
        />
        <span className="cs-separator">|</span>
        {library.targetChip}
        <span className="bottom-bar-spacer" />
        <button type="button" className="btn-secondary" onClick={onNewProfile}>
          + New Profile
        </button>
        <Tooltip label="Settings" side="top-end" as="span">
          <button type="button" className="btn-icon" aria-label="Settings" onClick={onOpenSettings}>
            ⚙
          </button>
        </Tooltip>
      </footer>
      {library.modals}
    </div>
  );
}
