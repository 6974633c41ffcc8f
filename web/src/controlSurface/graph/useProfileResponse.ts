// Fetches the loaded profile's response for the rail's level. Stepping through levels asks only
// for the last one: each change restarts a 150 ms wait, and an older request's answer is dropped.

import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { readResponse, responseErrorOf, type ResponseData, type ResponseError } from "./responseData";

export const RESPONSE_DEBOUNCE_MS = 150;
export const RESPONSE_POINTS = 200;

interface Held {
  slug: string | null;
  data: ResponseData | null;
  error: ResponseError | null;
}

export function useProfileResponse(
  slug: string | null,
  level: number,
): { data: ResponseData | null; error: ResponseError | null } {
  const [held, setHeld] = useState<Held>({ slug, data: null, error: null });
  const generation = useRef(0);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  useEffect(() => {
    const mine = ++generation.current;
    // A new profile drops the old curves at once; a new level keeps them until the answer.
    setHeld((h) => (h.slug === slug ? h : { slug, data: null, error: null }));
    if (!slug) return undefined;
    const timer = setTimeout(() => {
      api.getProfileResponse(slug, level, RESPONSE_POINTS).then(
        (answer) => {
          if (generation.current === mine) setHeld({ slug, data: readResponse(answer), error: null });
        },
        (error: unknown) => {
          if (generation.current === mine) setHeld((h) => ({ ...h, slug, error: responseErrorOf(error) }));
        },
      );
    }, RESPONSE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [slug, level]);

  // Until the effect has dropped another profile's curves, they are not this profile's.
  return held.slug === slug ? { data: held.data, error: held.error } : { data: null, error: null };
}
