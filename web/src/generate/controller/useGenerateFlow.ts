// The generate page's behaviour: the starting card and its custom-target check, the session and
// alignment read, muting the running correction while the user chooses, and the generation
// runs with their conflicts and progress. Answers that arrive after the page was left, or after
// a newer run replaced theirs, are dropped.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { api } from "../../api/client";
import { ApiError, NameConflictError, RetargetConflictError } from "../../api/errors";
import { systemwideSetMute, systemwideStatus } from "../../systemwide/commands";
import { handedBack } from "../../systemwide/handBack";
import { cutPlan, routingOf, swActive, uncutPlan } from "../../systemwide/rules";
import { useSystemwideStatus } from "../../systemwide/useSystemwideStatus";
import type { GenerateParams } from "../model/params";
import { defaultProfileName } from "../model/profileName";
import {
  auditionAddress,
  headphoneDoneAddress,
  headphoneGenerateBody,
  roomCorrectOptions,
  type Resolution,
} from "../model/requests";
import { sessionReadyForAnalysis, type SessionRecord } from "../model/session";
import { cardDisplayName, initialSelection, sentTargetName, type CardId } from "../../shared/targetCards";
import { createFlowStore, initialFlowState } from "./flowState";
import {
  CUSTOM_WITHOUT_SLUG_ERROR,
  failureText,
  isBusy,
  missingTargetError,
  NO_HEADPHONE_ERROR,
  NO_SESSION_ERROR,
  otherDomainError,
  PROGRESS_POLL_MS,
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

export function useGenerateFlow(params: GenerateParams, options: GenerateFlowOptions) {
  const { flow } = params;
  // Async steps read the store when they run: the choices as the user last left them.
  const [{ initial, store }] = useState(() => {
    const selection = initialSelection(flow, params.target);
    return { initial: selection, store: createFlowStore(initialFlowState(selection)) };
  });
  const state = useSyncExternalStore(store.subscribe, store.get);
  const { dispatch } = store;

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
        api.correctProgress(sessionId).then(
          (answer) => {
            if (alive.current && run === pollRun.current && answer && typeof answer === "object")
              dispatch({ type: "progress", progress: answer });
          },
          () => undefined,
        );
      }, PROGRESS_POLL_MS);
    },
    [stopPoll, dispatch],
  );
  useEffect(() => stopPoll, [stopPoll]);

  // ---- custom target check, once on entry ----
  useEffect(() => {
    const slug = initial.customSlug;
    if (initial.card !== "custom" || slug === null) return undefined;
    let live = true;
    api.getCustomTarget(slug).then(
      (target) => {
        // The editor may have handed back another target meanwhile; that choice stands (the
        // reducer drops an answer for a slug no longer chosen).
        if (!live) return;
        const name = typeof target?.name === "string" ? target.name : "";
        const domain = target?.domain;
        if (typeof domain === "string" && domain !== flow) {
          dispatch({ type: "custom-target-dropped", slug, flow, error: otherDomainError(name, domain, flow) });
        } else if (name !== "") {
          dispatch({ type: "custom-target-named", slug, name });
        }
      },
      (failure: unknown) => {
        if (!live) return;
        if (failure instanceof ApiError && failure.status === 404) {
          dispatch({ type: "custom-target-dropped", slug, flow, error: missingTargetError(flow) });
        }
      },
    );
    return () => {
      live = false;
    };
  }, [initial, flow, dispatch]);

  // ---- session and alignment ----
  const sessionId = params.session;
  useEffect(() => {
    if (flow !== "room" || sessionId === null) return undefined;
    let live = true;
    void (async () => {
      let record: SessionRecord;
      try {
        record = await api.getSession(sessionId);
      } catch {
        return;
      }
      if (!live) return;
      dispatch({ type: "session-read", record });
      if (!record || !sessionReadyForAnalysis(record)) return;
      dispatch({ type: "analyzing", on: true });
      try {
        const answer = await api.analyze(sessionId);
        if (!live) return;
        const found = answer?.alignment;
        if (found) dispatch({ type: "alignment-found", alignment: found });
      } catch {
        // Without an alignment record the section simply stays away.
      } finally {
        if (live) dispatch({ type: "analyzing", on: false });
      }
    })();
    return () => {
      live = false;
    };
  }, [flow, sessionId, dispatch]);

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
  const fail = useCallback((failure: unknown) => dispatch({ type: "failed", error: failureText(failure) }), [dispatch]);

  const correct = useCallback(
    async (resolution?: Resolution) => {
      if (sessionId === null) return;
      dispatch({ type: "correcting" });
      startPoll(sessionId);
      const run = pollRun.current;
      const choices = store.get();
      try {
        const answer = await api.correct(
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
        dispatch({ type: "done" });
        navigateRef.current(auditionAddress(sessionId, answer ?? {}));
      } catch (failure) {
        if (!alive.current || run !== pollRun.current) return;
        stopPoll();
        if (failure instanceof NameConflictError) {
          dispatch({ type: "conflict", kind: "name", detail: failure.detail });
        } else if (failure instanceof RetargetConflictError) {
          dispatch({ type: "conflict", kind: "retarget", detail: failure.detail });
        } else {
          fail(failure);
        }
      }
    },
    [sessionId, store, dispatch, startPoll, stopPoll, fail],
  );

  const submitRoom = useCallback(async () => {
    if (sessionId === null) return;
    const { card: chosen, customSlug: slug } = store.get();
    if (chosen === "custom" && !slug) {
      fail(new Error(CUSTOM_WITHOUT_SLUG_ERROR));
      return;
    }
    dispatch({ type: "room-started" });
    try {
      if (chosen === "custom" && slug) await api.selectTarget(sessionId, "custom", slug);
      else await api.selectTarget(sessionId, sentTargetName(chosen, "room"));
      if (!alive.current) return;
      dispatch({ type: "analyzing-room" });
      await api.analyze(sessionId);
      if (!alive.current) return;
    } catch (failure) {
      if (alive.current) fail(failure);
      return;
    }
    await correct();
  }, [sessionId, store, dispatch, correct, fail]);

  const submitHeadphone = useCallback(
    async (resolution?: Resolution) => {
      const headphone = params.headphone;
      if (headphone === null) {
        dispatch({ type: "refused", error: NO_HEADPHONE_ERROR });
        return;
      }
      dispatch({ type: "headphone-started" });
      const choices = store.get();
      if (choices.card === "custom" && !choices.customSlug) {
        fail(new Error(CUSTOM_WITHOUT_SLUG_ERROR));
        return;
      }
      try {
        const answer = await api.generateHeadphone(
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
        dispatch({ type: "done" });
        navigateRef.current(headphoneDoneAddress(answer ?? {}));
      } catch (failure) {
        if (!alive.current) return;
        if (failure instanceof NameConflictError) {
          dispatch({ type: "conflict", kind: "name", detail: failure.detail });
        } else {
          fail(failure);
        }
      }
    },
    [params.headphone, store, dispatch, fail],
  );

  const createCorrection = useCallback(() => {
    if (isBusy(store.get().phase)) return;
    if (flow === "room" && sessionId === null) {
      dispatch({ type: "refused", error: NO_SESSION_ERROR });
      return;
    }
    const choices = store.get();
    if (choices.card === "custom" && !choices.customSlug) {
      dispatch({ type: "refused", error: CUSTOM_WITHOUT_SLUG_ERROR });
      return;
    }
    const name =
      params.name ??
      defaultProfileName({
        flow,
        targetName: cardDisplayName(choices.card, choices.customName),
        character: flow === "room" ? choices.topEnd : choices.headphoneCharacter,
        headphoneName: params.headphoneName,
        today: nowRef.current(),
      });
    dispatch({ type: "name-dialog-opened", name });
  }, [flow, sessionId, params.name, params.headphoneName, store, dispatch]);

  const submitName = useCallback(() => {
    if (isBusy(store.get().phase)) return;
    if (flow === "room") void submitRoom();
    else void submitHeadphone();
  }, [flow, store, submitRoom, submitHeadphone]);

  const resolveName = useCallback(
    (resolution: "new_version" | "replace") => {
      if (isBusy(store.get().phase)) return;
      if (flow === "room") void correct(resolution);
      else void submitHeadphone(resolution);
    },
    [flow, store, correct, submitHeadphone],
  );

  const resolveRetarget = useCallback(
    (resolution: "keep_both" | "replace") => {
      if (isBusy(store.get().phase)) return;
      void correct(resolution);
    },
    [store, correct],
  );

  const changeProfileName = useCallback((name: string) => dispatch({ type: "profile-name-changed", name }), [dispatch]);

  const closeNameDialog = useCallback(() => {
    if (isBusy(store.get().phase)) return;
    dispatch({ type: "name-dialog-closed" });
  }, [store, dispatch]);

  const pickCard = useCallback((card: CardId) => dispatch({ type: "pick-card", card }), [dispatch]);
  const setTopEnd = useCallback((value: number) => dispatch({ type: "set-top-end", value }), [dispatch]);
  const setHeadphoneCharacter = useCallback(
    (value: number) => dispatch({ type: "set-headphone-character", value }),
    [dispatch],
  );
  const setApplyPolarity = useCallback((on: boolean) => dispatch({ type: "set-apply-polarity", on }), [dispatch]);
  const setApplyDelay = useCallback((on: boolean) => dispatch({ type: "set-apply-delay", on }), [dispatch]);

  const useEditorTarget = useCallback(
    (target: UsedTarget, slug: string) =>
      dispatch({
        type: "editor-target-used",
        slug,
        name: typeof target?.name === "string" && target.name !== "" ? target.name : null,
      }),
    [dispatch],
  );

  return {
    view: {
      ...state,
      busy: isBusy(state.phase),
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
      cancelRetarget: () => dispatch({ type: "retarget-cancelled" }),
      changeProfileName,
      closeNameDialog,
      useEditorTarget,
      closeEditor: () => dispatch({ type: "editor-closed" }),
      back,
    },
  };
}

export type GenerateFlow = ReturnType<typeof useGenerateFlow>;
