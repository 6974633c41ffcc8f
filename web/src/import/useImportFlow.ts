import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { autoAssign, type Measurement } from "./autoAssign";
import { dropOnSlot, slotParts, SLOT_COUNT, type Assignment, type SlotKey } from "./slots";
import {
  buildSummary,
  calFailureNote,
  collectNotes,
  isSessionFileName,
  qualifyWarnings,
  timingWarnings,
  wrongFileText,
  type QualificationSummary,
} from "./summary";

export type ImportStep = "import" | "assign" | "qualified";

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

function readMeasurements(answer: unknown): Measurement[] {
  const list =
    typeof answer === "object" && answer !== null ? (answer as { measurements?: unknown }).measurements : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    .map((item) => ({
      id: String(item.id),
      name: typeof item.name === "string" ? item.name : String(item.name ?? ""),
      channel: typeof item.channel === "string" ? item.channel : null,
      position: typeof item.position === "string" ? item.position : null,
    }));
}

/**
 * The import page's behaviour: an import run per chosen file (only the latest run may touch the
 * page), the board's assignment, and the confirmation that qualifies the session.
 */
export function useImportFlow() {
  const [sessionFile, setSessionFile] = useState<File | null>(null);
  const [calFile, setCalFile] = useState<File | null>(null);
  const [roomName, setRoomName] = useState("");
  const [speakers, setSpeakers] = useState("");
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [measurements, setMeasurements] = useState<Measurement[]>([]);
  const [assignment, setAssignment] = useState<Assignment>(new Map());
  const [summary, setSummary] = useState<QualificationSummary | null>(null);
  const [notes, setNotes] = useState<string[]>([]);
  const [geometryWarnings, setGeometryWarnings] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [calNote, setCalNote] = useState<string | null>(null);

  const runs = useRef(0);
  const mounted = useRef(true);
  const sessionFileRef = useRef<File | null>(null);
  const calFileRef = useRef<File | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      runs.current += 1;
    };
  }, []);

  const startImport = useCallback(async (file: File, cal: File | null) => {
    const run = ++runs.current;
    const current = () => run === runs.current;
    setCalNote(null);
    setError(null);
    setNotes([]);
    setMeasurements([]);
    setGeometryWarnings([]);
    setSummary(null);
    setUploading(true);
    try {
      const created = await api.createSession();
      if (!current()) return;
      const rawId = created?.id;
      if ((typeof rawId !== "string" || rawId === "") && typeof rawId !== "number") {
        throw new Error("The engine did not answer with a session id.");
      }
      const id = String(rawId);
      setSessionId(id);
      await api.uploadMeasurements(id, [file]);
      if (!current()) return;
      if (cal) {
        try {
          await api.uploadMicCal(id, cal);
        } catch (failure) {
          if (!current()) return;
          setCalNote(calFailureNote(messageOf(failure)));
        }
        if (!current()) return;
      }
      const session = await api.getSession(id);
      if (!current()) return;
      const list = readMeasurements(session);
      setMeasurements(list);
      setAssignment(autoAssign(list));
    } catch (failure) {
      if (current()) setError(messageOf(failure));
    } finally {
      if (current()) setUploading(false);
    }
  }, []);

  const chooseSessionFile = useCallback(
    (file: File) => {
      if (!isSessionFileName(file.name)) {
        setError(wrongFileText(file.name));
        return;
      }
      sessionFileRef.current = file;
      setSessionFile(file);
      void startImport(file, calFileRef.current);
    },
    [startImport],
  );

  const chooseCalFile = useCallback(
    (file: File | null) => {
      calFileRef.current = file;
      setCalFile(file);
      if (file && sessionFileRef.current) void startImport(sessionFileRef.current, file);
    },
    [startImport],
  );

  const drop = useCallback((measurementId: string, key: SlotKey) => {
    setAssignment((current) => dropOnSlot(current, measurementId, key));
  }, []);

  const confirm = async () => {
    if (assignment.size === 0 || sessionId === null) return;
    // A confirmation that outlives a newer import must not lay its answer over that import's page.
    const run = runs.current;
    const current = () => mounted.current && run === runs.current;
    setConfirming(true);
    setError(null);
    try {
      const room = roomName.trim();
      const speakerText = speakers.trim();
      if (room !== "" || speakerText !== "") {
        await api.setSessionMetadata(sessionId, { room_name: room, speakers: speakerText });
      }
      const assignments = measurements
        .filter((m) => assignment.has(m.id))
        .map((m) => {
          const { position, channel } = slotParts(assignment.get(m.id) as SlotKey);
          return { measurement_id: m.id, position, channel };
        });
      const placed = await api.setMeasurementAssignments(sessionId, assignments);
      const geometry = timingWarnings(placed);
      if (!current()) return;
      setGeometryWarnings(geometry);
      const answer = await api.qualify(sessionId);
      const built = buildSummary(answer, assignments.length);
      const fromQualify = qualifyWarnings(answer);
      if (!current()) return;
      setNotes(collectNotes(geometry, calNote, fromQualify));
      setSummary(built);
    } catch (failure) {
      if (current()) setError(messageOf(failure));
    } finally {
      if (mounted.current) setConfirming(false);
    }
  };

  const edit = () => {
    setSummary(null);
    setAssignment(autoAssign(measurements));
  };

  const step: ImportStep = measurements.length === 0 ? "import" : summary === null ? "assign" : "qualified";

  return {
    step,
    sessionFile,
    calFile,
    roomName,
    setRoomName,
    speakers,
    setSpeakers,
    sessionId,
    measurements,
    assignment,
    assignedCount: assignment.size,
    allAssigned: assignment.size === SLOT_COUNT,
    summary,
    notes,
    geometryWarnings,
    error,
    uploading,
    confirming,
    chooseSessionFile,
    chooseCalFile,
    drop,
    confirm,
    edit,
  };
}

export type ImportFlow = ReturnType<typeof useImportFlow>;
