// The mic and calibration step's behaviour: what the sidecar already holds, the choice of a
// microphone, and the one import road (library write, then attachment to the capture session).

import { useCallback, useEffect, useRef, useState } from "react";
import { micApi } from "../../../../api/client";
import {
  libraryOpening,
  readEntry,
  readKnownMics,
  readWarnings,
  type KnownMic,
  type MicEntry,
  type MicPhase,
  type MicWarning,
} from "./micRules";

export type MicSelection = string | null;

export interface ImportRequest {
  micId: string;
  useGeneric?: boolean;
  file?: Blob;
}

export interface MicCalibration {
  phase: MicPhase;
  mics: KnownMic[];
  entry: MicEntry | null;
  attached: boolean;
  selection: MicSelection;
  warnings: MicWarning[];
  importError: string | null;
  busy: boolean;
  ready: boolean;
  select: (selection: string) => void;
  change: () => void;
  runImport: (request: ImportRequest) => void;
}

const messageOf = (failure: unknown): string =>
  failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";

export function useMicCalibration(sessionId: string | null): MicCalibration {
  const [phase, setPhase] = useState<MicPhase>("loading");
  const [mics, setMics] = useState<KnownMic[]>([]);
  const [entry, setEntry] = useState<MicEntry | null>(null);
  const [attached, setAttached] = useState(false);
  const [selection, setSelection] = useState<MicSelection>(null);
  const [warnings, setWarnings] = useState<MicWarning[]>([]);
  const [importError, setImportError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    // A session id is always present once the wizard shows its screens; without one the
    // attachment fails and the screen falls back to choosing a microphone like any failure.
    const library = micApi.getMicLibrary();
    const attach = sessionId === null ? Promise.reject(new Error("no capture session")) : micApi.attachMic(sessionId);
    const known = micApi.getMics();
    Promise.all([library, attach, known]).then(
      ([library, , known]) => {
        if (!alive.current) return;
        const opening = libraryOpening(library);
        setMics(readKnownMics(known));
        setAttached(true);
        setEntry(opening.entry);
        if (opening.entry) setSelection(opening.entry.mic_id);
        setPhase(opening.phase);
      },
      () => {
        if (!alive.current) return;
        setMics([]);
        setAttached(false);
        setPhase("A");
      },
    );
    return () => {
      alive.current = false;
    };
  }, [sessionId]);

  const runImport = useCallback(
    (request: ImportRequest) => {
      setBusy(true);
      setImportError(null);
      let imported: unknown;
      micApi
        .putMicLibrary(request.micId, request.useGeneric === true, request.file)
        .then((answer) => {
          imported = answer;
          if (sessionId === null) throw new Error("no capture session");
          return micApi.attachMic(sessionId);
        })
        .then(
          () => {
            if (!alive.current) return;
            setEntry(readEntry(imported));
            setAttached(true);
            setWarnings(readWarnings(imported));
            setPhase("B");
            setBusy(false);
          },
          (failure: unknown) => {
            if (!alive.current) return;
            setImportError(messageOf(failure) || "import failed");
            setBusy(false);
          },
        );
    },
    [sessionId],
  );

  const select = useCallback((next: string) => {
    setSelection(next);
    setImportError(null);
  }, []);

  const change = useCallback(() => {
    setPhase("A");
    setWarnings([]);
  }, []);

  return {
    phase,
    mics,
    entry,
    attached,
    selection,
    warnings,
    importError,
    busy,
    ready: phase === "B" && entry !== null && attached && !busy,
    select,
    change,
    runImport,
  };
}
