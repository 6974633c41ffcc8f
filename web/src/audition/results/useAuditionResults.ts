// What the audition page loads from the analysis sidecar: which session it shows, that
// session's record and intensity summary, and the preview for the displayed level. An answer
// that arrives after a newer choice, a newer level or after leaving is dropped.

import { useEffect, useState } from "react";
import { api } from "../../api/client";
import type { IntensitySummary, PreviewAnswer, SessionListAnswer, SessionRecord } from "./types";

export const NO_SESSION_NOTE = "No session yet — showing example data";
export const PREVIEW_POINTS = 200;

/** The session to show without a "session" parameter: a finished one first, else the first listed. */
export function pickSession(answer: SessionListAnswer | null): string | null {
  const sessions = (answer?.sessions ?? []).filter((s) => typeof s?.id === "string" && s.id !== "");
  const done = sessions.find((s) => s.status === "verified" || s.status === "corrected");
  return (done ?? sessions[0])?.id ?? null;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export interface AuditionResults {
  /** The session actually loaded, or null. */
  sessionId: string | null;
  session: SessionRecord | null;
  summary: IntensitySummary | null;
  preview: PreviewAnswer | null;
  note: string | null;
  loading: boolean;
}

export function useAuditionResults(sessionParam: string | null, level: number): AuditionResults {
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [session, setSession] = useState<SessionRecord | null>(null);
  const [summary, setSummary] = useState<IntensitySummary | null>(null);
  const [preview, setPreview] = useState<PreviewAnswer | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    let live = true;
    setSession(null);
    setSummary(null);
    const choose = async (): Promise<string | null> => {
      if (sessionParam) return sessionParam;
      const list = await api.listSessions().catch(() => null);
      return pickSession(list);
    };
    void choose().then((id) => {
      if (!live) return;
      setSessionId(id);
      if (id === null) {
        setNote(NO_SESSION_NOTE);
        return;
      }
      api.getSession(id).then(
        (record) => live && setSession(record ?? null),
        () => undefined,
      );
      api.intensitySummary(id).then(
        (answer) => live && setSummary(answer ?? null),
        () => undefined,
      );
    });
    return () => {
      live = false;
    };
  }, [sessionParam]);

  useEffect(() => {
    if (sessionId === null) return undefined;
    let current = true;
    setLoading(true);
    api.preview(sessionId, PREVIEW_POINTS, level).then(
      (answer) => {
        if (!current) return;
        setPreview(answer ?? null);
        setNote(null);
        setLoading(false);
      },
      (error: unknown) => {
        if (!current) return;
        setNote(messageOf(error));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [sessionId, level]);

  return { sessionId, session, summary, preview, note, loading };
}
