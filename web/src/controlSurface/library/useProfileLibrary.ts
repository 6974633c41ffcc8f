// The Control Surface's profile library: the records, the one loaded record, the first choice,
// the reports the tray and the plug-ins read back, the source-measurement checks and deleting.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { ApiError } from "../../api/errors";
import {
  deleteErrorDialog,
  fileNameOf,
  makeRecords,
  restoreNoticeText,
  stemOf,
  type ErrorDialog,
  type ProfileRecord,
} from "./profileRecords";

export const PROFILES_FAILED_LINE = "Failed to load profiles:";

export interface ProfileLibraryOptions {
  /** The profile the address names (slug or file name), or null. */
  landingProfile: string | null;
  /** The rail's level, 1 to 10. */
  level: number;
  /** True while the user drags the rail: nothing is reported until the drag ends. */
  dragging?: boolean;
  /**
   * A count of ended rail drags, for a controller that counts them: each increase is one drag's
   * end and sends one report. Give it together with `dragging` from the same source.
   */
  dragEnds?: number;
  /**
   * What the native side plays, once its status has been read (null until then). Without a
   * landing profile or a remembered one, the first choice waits for it and loads the engaged
   * profile: a correction that started with the program is not replaced by the list's first.
   * Not given: nothing is engaged.
   */
  nativeChoice?: { engaged: string | null } | null;
}

export interface ProfileLibrary {
  records: ProfileRecord[];
  loaded: ProfileRecord | null;
  /** Set once the first choice is made; until then nothing is reported. */
  firstChosen: boolean;
  /** The restore notice, or null. */
  notice: string | null;
  dismissNotice(): void;
  /** Loads the record with this slug (or file name); answers it, or null when it is not listed. */
  load(slugOrFileName: string): ProfileRecord | null;
  /** Per slug: whether the loaded record's source measurements are on this machine (absent: not known yet). */
  sourceAvailable: Readonly<Record<string, boolean>>;
  pendingDelete: ProfileRecord | null;
  deleting: boolean;
  errorDialog: ErrorDialog | null;
  requestDelete(record: ProfileRecord): void;
  cancelDelete(): void;
  confirmDelete(): Promise<void>;
  closeErrorDialog(): void;
}

const NOTHING_ENGAGED = { engaged: null };

export function useProfileLibrary({
  landingProfile,
  level,
  dragging = false,
  dragEnds = 0,
  nativeChoice = NOTHING_ENGAGED,
}: ProfileLibraryOptions): ProfileLibrary {
  const [records, setRecords] = useState<ProfileRecord[]>([]);
  const [loaded, setLoaded] = useState<ProfileRecord | null>(null);
  const [firstChosen, setFirstChosen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [sourceAvailable, setSourceAvailable] = useState<Record<string, boolean>>({});
  const [pendingDelete, setPendingDelete] = useState<ProfileRecord | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [errorDialog, setErrorDialog] = useState<ErrorDialog | null>(null);

  const alive = useRef(true);
  const recordsRef = useRef<ProfileRecord[]>([]);
  const loadedSlug = useRef<string | null>(null);
  const landing = useRef(landingProfile);
  const deletingRef = useRef(false);

  // The native side's choice as last rendered, and the first choice waiting for it.
  const native = useRef(nativeChoice);
  const nativeWaiters = useRef<Array<() => void>>([]);
  const nativeKnown = nativeChoice !== null;
  const nativeEngaged = nativeChoice?.engaged ?? null;
  useEffect(() => {
    native.current = nativeKnown ? { engaged: nativeEngaged } : null;
    if (nativeKnown) for (const wake of nativeWaiters.current.splice(0)) wake();
  }, [nativeKnown, nativeEngaged]);
  const engagedAtStart = useCallback(
    (): Promise<string | null> =>
      native.current
        ? Promise.resolve(native.current.engaged)
        : new Promise((resolve) => nativeWaiters.current.push(() => resolve(native.current?.engaged ?? null))),
    [],
  );

  const adoptLoaded = useCallback((record: ProfileRecord | null) => {
    loadedSlug.current = record?.slug ?? null;
    setLoaded(record);
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The first choice, once when the Control Surface opens.
  useEffect(() => {
    let live = true;
    const choose = async (): Promise<void> => {
      let list: ProfileRecord[];
      try {
        const answer = await api.listProfiles();
        list = makeRecords(answer?.profiles);
      } catch (error) {
        console.error(PROFILES_FAILED_LINE, error);
        return;
      }
      if (!live) return;
      recordsRef.current = list;
      setRecords(list);
      const first = list[0] ?? null;
      const wanted = landing.current ? stemOf(landing.current) : null;
      let choice = wanted ? (list.find((r) => r.slug === wanted) ?? null) : null;
      if (!choice) {
        let gone: string | null = null;
        try {
          const last = await api.getLastActive();
          if (!live) return;
          const named = typeof last?.profile === "string" ? last.profile : "";
          if (named !== "") {
            choice = list.find((r) => fileNameOf(r.slug) === named) ?? null;
            if (!choice) gone = named;
          }
        } catch {
          if (!live) return;
        }
        if (!choice) {
          // Nothing of the user's to go by: what the native side plays, once it is known.
          const engaged = await engagedAtStart();
          if (!live) return;
          choice = (engaged !== null ? list.find((r) => r.slug === engaged) : undefined) ?? first;
          if (gone !== null) setNotice(restoreNoticeText(gone, choice?.name ?? null));
        }
      }
      adoptLoaded(choice);
      setFirstChosen(true);
    };
    void choose();
    return () => {
      live = false;
    };
  }, [adoptLoaded, engagedAtStart]);

  // Reports: after the first choice, on every change of the loaded record or the level, and
  // once when a rail drag ends; nothing while a drag is in progress.
  const lastReport = useRef<string | null>(null);
  const dragSeen = useRef(false);
  const dragEndsSeen = useRef(dragEnds);
  useEffect(() => {
    if (!firstChosen) {
      dragEndsSeen.current = dragEnds;
      return;
    }
    if (dragging) {
      dragSeen.current = true;
      return;
    }
    const key = `${loaded?.slug ?? ""}\u0000${level}`;
    const dragEnded = dragSeen.current || dragEnds !== dragEndsSeen.current;
    dragSeen.current = false;
    dragEndsSeen.current = dragEnds;
    if (!dragEnded && lastReport.current === key) return;
    lastReport.current = key;
    const fileName = loaded ? fileNameOf(loaded.slug) : "";
    api.postAppState({ active_profile: fileName, intensity: level }).catch(() => undefined);
    if (loaded) api.postLastActive({ profile: fileName, intensity: level }).catch(() => undefined);
  }, [firstChosen, loaded, level, dragging, dragEnds]);

  // Source measurements of the loaded record, once per slug; an answer for a record that is no
  // longer loaded is dropped, so that slug is asked again when it is loaded again.
  const asking = useRef(new Set<string>());
  useEffect(() => {
    if (!loaded || loaded.slug in sourceAvailable || asking.current.has(loaded.slug)) return;
    const slug = loaded.slug;
    if (loaded.type === "headphone" || loaded.sessionId === null) {
      setSourceAvailable((m) => ({ ...m, [slug]: false }));
      return;
    }
    asking.current.add(slug);
    const settle = (available: boolean) => {
      asking.current.delete(slug);
      if (!alive.current || loadedSlug.current !== slug) return;
      setSourceAvailable((m) => ({ ...m, [slug]: available }));
    };
    api.getSession(loaded.sessionId).then(
      () => settle(true),
      () => settle(false),
    );
  }, [loaded, sourceAvailable]);

  const load = useCallback(
    (slugOrFileName: string): ProfileRecord | null => {
      const slug = stemOf(slugOrFileName);
      const record = recordsRef.current.find((r) => r.slug === slug) ?? null;
      if (record) adoptLoaded(record);
      return record;
    },
    [adoptLoaded],
  );

  const removeRecord = (slug: string) => {
    recordsRef.current = recordsRef.current.filter((r) => r.slug !== slug);
    setRecords(recordsRef.current);
  };

  const confirmDelete = useCallback(async () => {
    const record = pendingDelete;
    if (!record || deletingRef.current) return;
    deletingRef.current = true;
    setDeleting(true);
    try {
      await api.deleteProfile(record.slug);
      if (!alive.current) return;
      removeRecord(record.slug);
      setPendingDelete(null);
    } catch (error) {
      if (!alive.current) return;
      const status = error instanceof ApiError ? error.status : undefined;
      setPendingDelete(null);
      if (status === 404) removeRecord(record.slug);
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : undefined;
      setErrorDialog(deleteErrorDialog(status, record.name, message));
    } finally {
      deletingRef.current = false;
      if (alive.current) setDeleting(false);
    }
  }, [pendingDelete]);

  return {
    records,
    loaded,
    firstChosen,
    notice,
    dismissNotice: useCallback(() => setNotice(null), []),
    load,
    sourceAvailable,
    pendingDelete,
    deleting,
    errorDialog,
    requestDelete: useCallback((record: ProfileRecord) => setPendingDelete(record), []),
    cancelDelete: useCallback(() => setPendingDelete(null), []),
    confirmDelete,
    closeErrorDialog: useCallback(() => setErrorDialog(null), []),
  };
}

/** The library as a controller needs to know it: the loaded slug, the records, the first choice. */
export function libraryStateOf(library: Pick<ProfileLibrary, "loaded" | "records" | "firstChosen">): {
  loadedSlug: string | null;
  profiles: readonly ProfileRecord[];
  firstChoiceMade: boolean;
} {
  return { loadedSlug: library.loaded?.slug ?? null, profiles: library.records, firstChoiceMade: library.firstChosen };
}
