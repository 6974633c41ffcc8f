// The channel test's behaviour: one burst at a time, the answers per side and the last failure.

import { useCallback, useEffect, useRef, useState } from "react";
import { playChannelBurst } from "../../../../native/commands";
import { audioErrorText } from "../../../audio";
import { INITIAL_ANSWERS, type ChannelAnswers, type Side, type SideAnswer } from "./channelRules";

export interface BurstTarget {
  outputId: string;
  chL: number;
  chR: number;
}

export interface ChannelTest {
  answers: ChannelAnswers;
  busy: boolean;
  playError: string | null;
  play: (side: Side) => void;
  answer: (side: Side, value: SideAnswer) => void;
  answerBoth: (value: SideAnswer) => void;
}

export function useChannelTest({ outputId, chL, chR }: BurstTarget): ChannelTest {
  const [answers, setAnswers] = useState<ChannelAnswers>(INITIAL_ANSWERS);
  const [busy, setBusy] = useState(false);
  const [playError, setPlayError] = useState<string | null>(null);
  // A ref as well as state: two presses inside one render must not both start a burst.
  const playing = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const play = useCallback(
    (side: Side) => {
      if (playing.current) return;
      playing.current = true;
      setBusy(true);
      setPlayError(null);
      playChannelBurst(outputId, side, chL, chR).then(
        () => {
          playing.current = false;
          if (alive.current) setBusy(false);
        },
        (failure: unknown) => {
          playing.current = false;
          if (!alive.current) return;
          setPlayError(audioErrorText(failure));
          setBusy(false);
        },
      );
    },
    [outputId, chL, chR],
  );

  const answer = useCallback(
    (side: Side, value: SideAnswer) => setAnswers((current) => ({ ...current, [side]: value })),
    [],
  );
  const answerBoth = useCallback((value: SideAnswer) => setAnswers({ L: value, R: value }), []);

  return { answers, busy, playError, play, answer, answerBoth };
}
