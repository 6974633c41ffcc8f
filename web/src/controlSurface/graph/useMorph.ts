// The glide of the corrected curve onto the uncorrected one when correction is switched off,
// and back: 450 ms, cubic ease, each change starting from where the previous one stands.

import { useEffect, useRef, useState } from "react";
import { MORPH_MS, morphAt } from "./drawing";

const now = (): number => (typeof performance !== "undefined" ? performance.now() : Date.now());

export function useMorph(bypassed: boolean): number {
  const [m, setM] = useState(bypassed ? 1 : 0);
  const current = useRef(m);
  const first = useRef(true);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return undefined;
    }
    const from = current.current;
    const to = bypassed ? 1 : 0;
    const start = now();
    let frame: number | undefined;
    const step = () => {
      const elapsed = now() - start;
      const value = morphAt(from, to, elapsed);
      current.current = value;
      setM(value);
      frame = elapsed < MORPH_MS ? requestAnimationFrame(step) : undefined;
    };
    frame = requestAnimationFrame(step);
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [bypassed]);

  return m;
}
