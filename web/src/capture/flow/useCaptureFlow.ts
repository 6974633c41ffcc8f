// The capture wizard's behaviour: the flow state and its storage, the guide decision, the
// capture session's creation, the stage-1 save, completed and retaken positions, the cancel
// confirmation and the error view. The page component only renders what this returns.
//
// The flow is kept in a ref as well as in React state so that a screen calling update() and
// then forward() in one handler has its update in the stage-1 body.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { readStored, removeStored, STORAGE_KEYS } from "../../shared/storage";
import { readTooltipsEnabled } from "../../shared/tooltips";
import { createSession, deletePosition, putStage1 } from "../../api/captureSessions";
import {
  FLOW_STORAGE_KEY,
  backScreen,
  centeringScreenOf,
  completePosition,
  forwardStep,
  isCaptureScreen,
  isPositionName,
  loadFlow,
  removePosition,
  saveFlow,
  stageOneBody,
  type FlowState,
  type PositionName,
} from "./flowState";
import type { ScreenProps } from "./screenProps";

export type FlowView = "error" | "starting" | "guide" | "screen";

export interface CaptureFlow {
  flow: FlowState;
  view: FlowView;
  error: string | null;
  cancelOpen: boolean;
  /** What the current screen is given. */
  screenProps: ScreenProps;
  completeGuide(): void;
  /** Leaves without asking: the guide's exit and the dialog's "Discard capture". */
  discard(): void;
  keepGoing(): void;
  tryAgain(): void;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : "";

/** Whether the guide is to be shown, decided once as the page opens. */
export function guideWanted(): boolean {
  if (readStored(STORAGE_KEYS.guideDismissed) === "1") return false;
  return readTooltipsEnabled();
}

export function useCaptureFlow(): CaptureFlow {
  const navigate = useNavigate();
  const [flow, setFlow] = useState<FlowState>(loadFlow);
  const current = useRef(flow);
  const [guideDecided, setGuideDecided] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [cancelOpen, setCancelOpen] = useState(false);

  // Answers are taken only while the page is shown and the flow not discarded.
  const mounted = useRef(false);
  const discarded = useRef(false);
  const creating = useRef(false);
  const saving = useRef(false);
  const deleting = useRef(false);
  const live = () => mounted.current && !discarded.current;

  const update = useCallback((patch: Partial<FlowState>) => {
    if (discarded.current) return;
    const next = { ...current.current, ...patch };
    current.current = next;
    setFlow(next);
  }, []);

  const fail = useCallback((message: string) => {
    if (live()) setError(message);
  }, []);

  const ensureSession = useCallback(() => {
    if (current.current.sessionId !== null || creating.current || discarded.current) return;
    creating.current = true;
    createSession().then(
      (answer) => {
        creating.current = false;
        if (!live()) return;
        const id = answer?.session_id;
        if (typeof id === "string" && id !== "") update({ sessionId: id });
        else setError("failed to create session");
      },
      (failure: unknown) => {
        creating.current = false;
        if (live()) setError(messageOf(failure) || "failed to create session");
      },
    );
  }, [update]);

  useEffect(() => {
    mounted.current = true;
    if (!current.current.guideDone && !guideWanted()) update({ guideDone: true });
    setGuideDecided(true);
    ensureSession();
    return () => {
      mounted.current = false;
    };
  }, [ensureSession, update]);

  // Written after every change and once after opening; never once the flow is discarded.
  useEffect(() => {
    if (!discarded.current) saveFlow(flow);
  }, [flow]);

  const discard = useCallback(() => {
    discarded.current = true;
    setCancelOpen(false);
    removeStored(FLOW_STORAGE_KEY, "session");
    navigate("/");
  }, [navigate]);

  const saveStageOne = useCallback(() => {
    const state = current.current;
    if (saving.current || state.sessionId === null) return;
    saving.current = true;
    // An answer counts only while its screen is still shown: a newer state is never overwritten.
    const stillThere = () => live() && current.current.screen === state.screen;
    putStage1(state.sessionId, stageOneBody(state)).then(
      (answer) => {
        saving.current = false;
        if (!stillThere()) return;
        const held = Array.isArray(answer?.completed_positions)
          ? answer.completed_positions.filter(isPositionName)
          : [];
        update({ completedPositions: held, screen: "2.P1" });
      },
      (failure: unknown) => {
        saving.current = false;
        if (stillThere()) setError(messageOf(failure) || "stage1 save failed");
      },
    );
  }, [update]);

  const forward = useCallback(() => {
    const state = current.current;
    const step = forwardStep(state.screen);
    switch (step.kind) {
      case "screen":
        update({ screen: step.to });
        break;
      case "stage1":
        saveStageOne();
        break;
      case "positionCompleted":
        update(completePosition(state, step.position));
        break;
      case "generate":
        if (state.sessionId !== null) navigate(`/generate?session=${encodeURIComponent(state.sessionId)}`);
        break;
    }
  }, [navigate, saveStageOne, update]);

  const back = useCallback(() => {
    const to = backScreen(current.current);
    if (to !== null) update({ screen: to });
  }, [update]);

  const deleteAndReposition = useCallback(
    (position: PositionName) => {
      const { sessionId: id, screen } = current.current;
      if (id === null || deleting.current) return;
      deleting.current = true;
      const stillThere = () => live() && current.current.screen === screen;
      deletePosition(id, position).then(
        () => {
          deleting.current = false;
          if (stillThere()) update(removePosition(current.current, position));
        },
        (failure: unknown) => {
          deleting.current = false;
          if (!stillThere()) return;
          const message = messageOf(failure);
          // The sidecar no longer holding the position is what a retake wants anyway.
          if (message.includes("not yet captured") || message.includes("404"))
            update(removePosition(current.current, position));
          else setError(message || "retake failed");
        },
      );
    },
    [update],
  );

  const retake = useCallback(
    (position: PositionName) => {
      const { screen, completedPositions } = current.current;
      // Only a capture screen knows it never uploaded its position; every other retake (the
      // quality screen's, "Capture P2" after a refusal included) clears it on the sidecar first.
      if (isCaptureScreen(screen) && !completedPositions.includes(position))
        update({ screen: centeringScreenOf(position) });
      else deleteAndReposition(position);
    },
    [deleteAndReposition, update],
  );

  const cancel = useCallback(() => setCancelOpen(true), []);

  const screenProps = useMemo<ScreenProps>(
    () => ({ flow, update, forward, back, cancel, retake, fail }),
    [flow, update, forward, back, cancel, retake, fail],
  );

  let view: FlowView;
  if (error !== null) view = "error";
  else if (!guideDecided) view = "starting";
  else if (!flow.guideDone) view = "guide";
  else if (flow.sessionId === null) view = "starting";
  else view = "screen";

  return {
    flow,
    view,
    error,
    cancelOpen,
    screenProps,
    completeGuide: () => update({ guideDone: true }),
    discard,
    keepGoing: () => setCancelOpen(false),
    tryAgain: () => {
      setError(null);
      ensureSession();
    },
  };
}
