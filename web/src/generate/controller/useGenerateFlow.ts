// The generate page's behaviour: the starting card and its custom-target check, the session and
// alignment read, muting the running correction while the user chooses, and the generation
// runs with their conflicts and progress. Answers that arrive after the page was left, or after
// a newer run replaced theirs, are dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { ApiError, NameConflictError, RetargetConflictError, type ConflictDetail } from "../../api/errors";
import { systemwideSetMute, systemwideStatus } from "../../systemwide/commands";
import { handedBack } from "../../systemwide/handBack";
import { cutPlan, routingOf, swActive, uncutPlan } from "../../systemwide/rules";
import { useSystemwideStatus } from "../../systemwide/useSystemwideStatus";
import { STARTING_PROGRESS, type ProgressRecord } from "../model/levelProgress";
import type { GenerateParams } from "../model/params";
import { defaultProfileName } from "../model/profileName";
import {
  auditionAddress,
  headphoneDoneAddress,
  headphoneGenerateBody,
  roomCorrectOptions,
  type Resolution,
} from "../model/requests";
import { sessionReadyForAnalysis, type AlignmentRecord, type SessionRecord } from "../model/session";
import { cardDisplayName, DEFAULT_CARD, initialSelection, sentTargetName, type CardId } from "../model/targets";
import {
  CUSTOM_WITHOUT_SLUG_ERROR,
  failureText,
  isBusy,
  missingTargetError,
  NO_HEADPHONE_ERROR,
  NO_SESSION_ERROR,
  otherDomainError,
  PROGRESS_POLL_MS,
  type Phase,
} from "./phase";

/** What the Target Editor hands back on "Use ▶": the page reads only its name. */
export interface UsedTarget {
  name?: unknown;
}

export interface GenerateFlowOptions {
  navigate(to: string): void;
  /** Today, for the default profile name. */
  now?: () => Date;
}

interface Choices {
  card: CardId;
  customSlug: string | null;
  customName: string | null;
  topEnd: number;
  headphoneCharacter: number;
  applyPolarity: boolean;
  applyDelay: boolean;
  profileName: string;
  phase: Phase;
}

export function useGenerateFlow(params: GenerateParams, options: GenerateFlowOptions) {
  const { flow } = params;
  const [initial] = useState(() => initialSelection(flow, params.target));
  const [card, setCard] = useState<CardId>(initial.card);
  const [customSlug, setCustomSlug] = useState<string | null>(initial.customSlug);
  const [customName, setCustomName] = useState<string | null>(null);
  const [topEnd, setTopEnd] = useState(40);
  const [headphoneCharacter, setHeadphoneCharacter] = useState(20);
  const [applyPolarity, setApplyPolarity] = useState(false);
  const [applyDelay, setApplyDelay] = useState(false);
  const [session, setSession] = useState<SessionRecord | null>(null);
  const [alignment, setAlignment] = useState<AlignmentRecord | null>(null);
  const [analyzing, setAnalyzing] = useState(false);
  const [phase, setPhaseState] = useState<Phase>("idle");
  const [error, setError] = useState<string | null>(null);
  const [profileName, setProfileNameState] = useState("");
  const [nameDialogOpen, setNameDialogOpen] = useState(false);
  const [nameConflict, setNameConflict] = useState<ConflictDetail | null>(null);
  const [retargetConflict, setRetargetConflict] = useState<ConflictDetail | null>(null);
  const [progress, setProgress] = useState<ProgressRecord | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);

  // What async steps read when they run: the choices as the user last left them.
  const latest = useRef<Choices>({
    card,
    customSlug,
    customName,
    topEnd,
    headphoneCharacter,
    applyPolarity,
    applyDelay,
    profileName,
    phase,
  });
  latest.current = { card, customSlug, customName, topEnd, headphoneCharacter, applyPolarity, applyDelay, profileName, phase };

  const setPhase = useCallback((next: Phase) => {
    latest.current.phase = next;
    setPhaseState(next);
  }, []);

  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const navigateRef = useRef(options.navigate);
  navigateRef.current = options.navigate;
  const nowRef = useRef(options.now ?? (() => new Date()));

  // ---- progress poll ----
  const pollRun = useRef(0);
  const pollTimer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const stopPoll = useCallback(() => {
    pollRun.current += 1;
    if (pollTimer.current !== undefined) clearInterval(pollTimer.current);
    pollTimer.current = undefined;
  }, []);
  const startPoll = useCallback(
    (sessionId: string) => {
      stopPoll();
      const run = pollRun.current;
      pollTimer.current = setInterval(() => {
        api.correctProgress<ProgressRecord>(sessionId).then(
          (answer) => {
            if (alive.current && run === pollRun.current && answer && typeof answer === "object") setProgress(answer);
          },
          () => undefined,
        );
      }, PROGRESS_POLL_MS);
    },
    [stopPoll],
  );
  useEffect(() => stopPoll, [stopPoll]);

  // ---- custom target check, once on entry ----
  useEffect(() => {
    const slug = initial.customSlug;
    if (initial.card !== "custom" || slug === null) return undefined;
    let live = true;
    api.getCustomTarget<{ name?: unknown; domain?: unknown }>(slug).then(
      (target) => {
        // The editor may have handed back another target meanwhile; that choice stands.
        if (!live || latest.current.customSlug !== slug) return;
        const name = typeof target?.name === "string" ? target.name : "";
        const domain = target?.domain;
        if (typeof domain === "string" && domain !== flow) {
          if (latest.current.card === "custom") setCard(DEFAULT_CARD[flow]);
          setCustomSlug(null);
          setError(otherDomainError(name, domain, flow));
        } else if (name !== "") {
          setCustomName(name);
        }
      },
      (failure: unknown) => {
        if (!live || latest.current.customSlug !== slug) return;
        if (failure instanceof ApiError && failure.status === 404) {
          if (latest.current.card === "custom") setCard(DEFAULT_CARD[flow]);
          setCustomSlug(null);
          setError(missingTargetError(flow));
        }
      },
    );
    return () => {
      live = false;
    };
  }, [initial, flow]);

  // ---- session and alignment ----
  const sessionId = params.session;
  useEffect(() => {
    if (flow !== "room" || sessionId === null) return undefined;
    let live = true;
    void (async () => {
      let record: SessionRecord;
      try {
        record = await api.getSession<SessionRecord>(sessionId);
      } catch {
        return;
      }
      if (!live) return;
      setSession(record);
      if (!record || !sessionReadyForAnalysis(record)) return;
      setAnalyzing(true);
      try {
        const answer = await api.analyze<{ alignment?: AlignmentRecord | null }>(sessionId);
        if (!live) return;
        const found = answer?.alignment;
        if (found) {
          setAlignment(found);
          setApplyPolarity(found.needs_polarity_correction === true);
          setApplyDelay(found.needs_delay_correction === true);
        }
      } catch {
        // Without an alignment record the section simply stays away.
      } finally {
        if (live) setAnalyzing(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [flow, sessionId]);

  // ---- sound off while choosing ----
  const sw = useSystemwideStatus();
  const leaving = useRef(false);
  const pageMuted = useRef(false);
  const muting = useRef(false);
  const swStatus = sw.status;
  const statusRef = useRef(swStatus);
  statusRef.current = swStatus;
  const refreshStatus = sw.refresh;
  const routing = swStatus ? routingOf(swStatus) : null;
  const muted = swStatus ? swStatus.mute : null;
  const flagOn = swStatus ? swStatus.flag_enabled : null;
  useEffect(() => {
    if (!swActive() || leaving.current || muting.current) return;
    if (cutPlan(statusRef.current).length === 0) return;
    muting.current = true;
    void (async () => {
      try {
        // The page just left may still be handing the correction back (the audition page turns
        // it off, or selects the profile it found): mute on a status read after that, never on
        // one the poll took before it.
        await handedBack();
        const own = await systemwideStatus();
        if (!alive.current || leaving.current || cutPlan(own).length === 0) return;
        pageMuted.current = true;
        await systemwideSetMute(true);
        await refreshStatus();
      } catch {
        // The Control Surface shows the mute state; nothing here depends on it.
      } finally {
        muting.current = false;
      }
    })();
  }, [routing, muted, flagOn, refreshStatus]);

  const back = useCallback(async () => {
    if (leaving.current) return;
    leaving.current = true;
    stopPoll();
    if (swActive() && (pageMuted.current || uncutPlan(statusRef.current).length > 0)) {
      try {
        await systemwideSetMute(false);
      } catch {
        // The Control Surface shows the mute state; leaving must not be blocked by it.
      }
    }
    navigateRef.current(params.retarget ? "/" : "/import");
  }, [params.retarget, stopPoll]);

  // ---- generation ----
  const fail = useCallback(
    (failure: unknown) => {
      setNameDialogOpen(false);
      setError(failureText(failure));
      setPhase("error");
    },
    [setPhase],
  );

  const correct = useCallback(
    async (resolution?: Resolution) => {
      if (sessionId === null) return;
      setNameConflict(null);
      setRetargetConflict(null);
      setPhase("correcting");
      setProgress(STARTING_PROGRESS);
      startPoll(sessionId);
      const run = pollRun.current;
      const choices = latest.current;
      try {
        const answer = await api.correct<{ sonmerith_filename?: unknown; profile_name?: unknown }>(
          sessionId,
          roomCorrectOptions(
            {
              topEnd: choices.topEnd,
              applyPolarity: choices.applyPolarity,
              applyDelay: choices.applyDelay,
              profileName: choices.profileName,
            },
            resolution,
          ),
        );
        if (!alive.current || run !== pollRun.current) return;
        stopPoll();
        setPhase("done");
        navigateRef.current(auditionAddress(sessionId, answer ?? {}));
      } catch (failure) {
        if (!alive.current || run !== pollRun.current) return;
        stopPoll();
        if (failure instanceof NameConflictError) {
          setNameConflict(failure.detail);
          setPhase("idle");
        } else if (failure instanceof RetargetConflictError) {
          setRetargetConflict(failure.detail);
          setPhase("idle");
        } else {
          fail(failure);
        }
      }
    },
    [sessionId, setPhase, startPoll, stopPoll, fail],
  );

  const submitRoom = useCallback(async () => {
    if (sessionId === null) return;
    setError(null);
    const { card: chosen, customSlug: slug } = latest.current;
    if (chosen === "custom" && !slug) {
      fail(new Error(CUSTOM_WITHOUT_SLUG_ERROR));
      return;
    }
    setProgress(null);
    setPhase("selecting-target");
    try {
      if (chosen === "custom" && slug) await api.selectTarget(sessionId, "custom", slug);
      else await api.selectTarget(sessionId, sentTargetName(chosen, "room"));
      if (!alive.current) return;
      setPhase("analyzing");
      await api.analyze(sessionId);
      if (!alive.current) return;
    } catch (failure) {
      if (alive.current) fail(failure);
      return;
    }
    await correct();
  }, [sessionId, correct, fail, setPhase]);

  const submitHeadphone = useCallback(
    async (resolution?: Resolution) => {
      const headphone = params.headphone;
      if (headphone === null) {
        setError(NO_HEADPHONE_ERROR);
        setPhase("error");
        return;
      }
      setError(null);
      setNameConflict(null);
      setPhase("correcting");
      const choices = latest.current;
      if (choices.card === "custom" && !choices.customSlug) {
        fail(new Error(CUSTOM_WITHOUT_SLUG_ERROR));
        return;
      }
      try {
        const answer = await api.generateHeadphone<{ profile_filename?: unknown }>(
          headphone,
          headphoneGenerateBody(
            {
              card: choices.card,
              customSlug: choices.customSlug,
              character: choices.headphoneCharacter,
              profileName: choices.profileName,
            },
            resolution,
          ),
        );
        if (!alive.current) return;
        setPhase("done");
        navigateRef.current(headphoneDoneAddress(answer ?? {}));
      } catch (failure) {
        if (!alive.current) return;
        if (failure instanceof NameConflictError) {
          setNameConflict(failure.detail);
          setPhase("idle");
        } else {
          fail(failure);
        }
      }
    },
    [params.headphone, fail, setPhase],
  );

  const createCorrection = useCallback(() => {
    if (isBusy(latest.current.phase)) return;
    if (flow === "room" && sessionId === null) {
      setError(NO_SESSION_ERROR);
      setPhase("error");
      return;
    }
    const choices = latest.current;
    if (choices.card === "custom" && !choices.customSlug) {
      setError(CUSTOM_WITHOUT_SLUG_ERROR);
      setPhase("error");
      return;
    }
    setError(null);
    setNameConflict(null);
    const name =
      params.name ??
      defaultProfileName({
        flow,
        targetName: cardDisplayName(choices.card, choices.customName),
        character: flow === "room" ? choices.topEnd : choices.headphoneCharacter,
        headphoneName: params.headphoneName,
        today: nowRef.current(),
      });
    setProfileNameState(name);
    latest.current.profileName = name;
    setNameDialogOpen(true);
  }, [flow, sessionId, params.name, params.headphoneName, setPhase]);

  const submitName = useCallback(() => {
    if (isBusy(latest.current.phase)) return;
    if (flow === "room") void submitRoom();
    else void submitHeadphone();
  }, [flow, submitRoom, submitHeadphone]);

  const resolveName = useCallback(
    (resolution: "new_version" | "replace") => {
      if (isBusy(latest.current.phase)) return;
      if (flow === "room") void correct(resolution);
      else void submitHeadphone(resolution);
    },
    [flow, correct, submitHeadphone],
  );

  const resolveRetarget = useCallback(
    (resolution: "keep_both" | "replace") => {
      if (isBusy(latest.current.phase)) return;
      void correct(resolution);
    },
    [correct],
  );

  const changeProfileName = useCallback((name: string) => {
    setProfileNameState(name);
    latest.current.profileName = name;
    setNameConflict(null);
  }, []);

  const closeNameDialog = useCallback(() => {
    if (isBusy(latest.current.phase)) return;
    setNameDialogOpen(false);
    setNameConflict(null);
  }, []);

  const pickCard = useCallback((id: CardId) => {
    if (id === "custom") setEditorOpen(true);
    else setCard(id);
  }, []);

  const useEditorTarget = useCallback((target: UsedTarget, slug: string) => {
    setCard("custom");
    setCustomSlug(slug);
    setCustomName(typeof target?.name === "string" && target.name !== "" ? target.name : null);
    setEditorOpen(false);
  }, []);

  return {
    view: {
      card,
      customSlug,
      customName,
      topEnd,
      headphoneCharacter,
      applyPolarity,
      applyDelay,
      session,
      alignment,
      analyzing,
      phase,
      busy: isBusy(phase),
      error,
      profileName,
      nameDialogOpen,
      nameConflict,
      retargetConflict,
      progress,
      editorOpen,
      muted: swStatus?.mute === true,
    },
    actions: {
      pickCard,
      setTopEnd,
      setHeadphoneCharacter,
      setApplyPolarity,
      setApplyDelay,
      createCorrection,
      submitName,
      resolveName,
      resolveRetarget,
      cancelRetarget: () => setRetargetConflict(null),
      changeProfileName,
      closeNameDialog,
      useEditorTarget,
      closeEditor: () => setEditorOpen(false),
      back,
    },
  };
}

export type GenerateFlow = ReturnType<typeof useGenerateFlow>;
