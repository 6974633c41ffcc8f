// What the Control Surface page expects from the profile library, the response graph, the
// presence chip and the update notice. Each part plugs in through one of these; a missing part
// renders nothing and, for the library, loads no profile.

import type { ComponentType, ReactNode } from "react";
import type { ProfileRef } from "./controller/correctionController";
import type { RoutingState } from "../systemwide/types";

/** What the page hands the library hook on every render. */
export interface LibraryContext {
  /** The profile named by the landing address (slug, ".sonmerith" removed), or null. */
  landedProfile: string | null;
  /** The rail's level, for reporting with the loaded profile. */
  intensity: number;
  /** Counts the ends of rail drags; each end is reported once. */
  railDragEnds: number;
  /** The engaged profile's slug while routing is engaged, else null (it cannot be deleted). */
  engagedSlug: string | null;
  routing: RoutingState | null;
  /**
   * What the native side plays, once its status has been read: the engaged profile's slug, or
   * null when nothing is engaged. Null itself until the first status has been read.
   */
  nativeChoice: { engaged: string | null } | null;
  /** The controller's profile pick: run it after a row of the profile menu is loaded. */
  pickProfile(slug: string): void;
  /** One flag shared with the output menu: opening one closes the other. */
  profileMenuOpen: boolean;
  setProfileMenuOpen(open: boolean): void;
  /** Opens the new-profile chooser ("+ New Profile" in the profile menu). */
  openNewProfile(): void;
}

/** What the library hook gives back. */
export interface LibraryBinding {
  loadedSlug: string | null;
  profiles: readonly ProfileRef[];
  firstChoiceMade: boolean;
  /** The follow rule loads a profile that another program (the tray) engaged. */
  followLoad(slug: string): void;
  /** The profile button with its menu, in the middle of the header. */
  profileButton?: ReactNode;
  /** The restore notice bar (with its own "×"), under the header. */
  restoreNotice?: ReactNode;
  /** The target chip after the "|" in the bottom bar. */
  targetChip?: ReactNode;
  /** The delete confirmation and the delete error dialog. */
  modals?: ReactNode;
}

export interface PresenceSlotProps {
  inShell: boolean;
  profiles: readonly ProfileRef[];
}

export interface GraphSlotProps {
  loadedSlug: string | null;
  intensity: number;
  bypassed: boolean;
}

export interface ControlSurfaceSlots {
  useLibrary?: (context: LibraryContext) => LibraryBinding;
  Presence?: ComponentType<PresenceSlotProps>;
  Graph?: ComponentType<GraphSlotProps>;
  UpdateBanner?: ComponentType;
}
