import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { api } from "../api/client";
import { buildRows, generateHref, searchQuery, type CatalogEntry, type DisplayEntry } from "./catalog";
import { CATALOG_FAILED } from "./texts";

export const SEARCH_DELAY_MS = 200;
export const PICK_DELAY_MS = 300;

function readEntries(answer: unknown): CatalogEntry[] | null {
  if (typeof answer !== "object" || answer === null) return null;
  const list = (answer as { headphones?: unknown }).headphones;
  if (!Array.isArray(list)) return null;
  return list.filter(
    (item): item is CatalogEntry =>
      typeof item === "object" && item !== null && (typeof item.id === "string" || typeof item.id === "number"),
  );
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * The headphones page's behaviour: searching with its debounce, the one open family, the pick
 * that leads on to the generate page, and the import of a measured response.
 *
 * Every change of the search text starts a new listing and abandons the previous one, whose
 * timer is cancelled and whose answer, should it still arrive, is dropped: only the latest
 * listing may touch the rows, the error or the loading state.
 */
export function useHeadphoneCatalog() {
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const [entries, setEntries] = useState<CatalogEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [pending, setPending] = useState(true);
  const [openFamily, setOpenFamily] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [highlightId, setHighlightId] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);
  const [importedModel, setImportedModel] = useState<string | null>(null);

  const latest = useRef(0);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pickTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  const startListing = useCallback((rawText: string) => {
    const run = ++latest.current;
    if (searchTimer.current !== undefined) clearTimeout(searchTimer.current);
    searchTimer.current = undefined;
    setPending(true);
    const ask = () => {
      searchTimer.current = undefined;
      api.listHeadphones(searchQuery(rawText)).then(
        (answer) => {
          if (run !== latest.current) return;
          const list = readEntries(answer);
          if (list === null) {
            setError(CATALOG_FAILED);
          } else {
            setEntries(list);
            setError(null);
          }
          setLoading(false);
          setPending(false);
        },
        () => {
          if (run !== latest.current) return;
          setError(CATALOG_FAILED);
          setLoading(false);
          setPending(false);
        },
      );
    };
    if (rawText.trim() === "") ask();
    else searchTimer.current = setTimeout(ask, SEARCH_DELAY_MS);
  }, []);

  useEffect(() => {
    mounted.current = true;
    startListing("");
    return () => {
      mounted.current = false;
      latest.current += 1;
      if (searchTimer.current !== undefined) clearTimeout(searchTimer.current);
      if (pickTimer.current !== undefined) clearTimeout(pickTimer.current);
    };
  }, [startListing]);

  const changeText = useCallback(
    (value: string) => {
      setText(value);
      setImportedModel(null);
      startListing(value);
    },
    [startListing],
  );

  const pick = useCallback(
    (entry: DisplayEntry) => {
      setSelectedId(entry.id);
      if (pickTimer.current !== undefined) clearTimeout(pickTimer.current);
      pickTimer.current = setTimeout(() => {
        pickTimer.current = undefined;
        void navigate(generateHref(entry));
      }, PICK_DELAY_MS);
    },
    [navigate],
  );

  const toggleFamily = useCallback((key: string) => {
    setOpenFamily((open) => (open === key ? null : key));
  }, []);

  const importFile = useCallback(
    async (file: File) => {
      setImporting(true);
      setImportError(null);
      setImportedModel(null);
      try {
        const answer = await api.importHeadphone(file);
        if (!mounted.current) return;
        const model = typeof answer?.model === "string" ? answer.model : String(answer?.model ?? "");
        setImportedModel(model);
        setHighlightId(String(answer?.id ?? ""));
        setText(model);
        startListing(model);
      } catch (failure) {
        if (mounted.current) setImportError(messageOf(failure));
      } finally {
        if (mounted.current) setImporting(false);
      }
    },
    [startListing],
  );

  const rows = useMemo(() => buildRows(entries), [entries]);

  return {
    text,
    changeText,
    rows,
    error,
    loading,
    pending,
    openFamily,
    toggleFamily,
    selectedId,
    highlightId,
    pick,
    importing,
    importError,
    importedModel,
    importFile,
  };
}

export type HeadphoneCatalog = ReturnType<typeof useHeadphoneCatalog>;
