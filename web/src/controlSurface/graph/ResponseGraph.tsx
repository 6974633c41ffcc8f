// The centre of the Control Surface: what the loaded profile does at the rail's level.

import { useEffect, useRef, useState } from "react";
import { paintResponse } from "./drawing";
import { ERROR_LINES, NO_PROFILE_LINE } from "./responseData";
import { useMorph } from "./useMorph";
import { useProfileResponse } from "./useProfileResponse";
import "./graph.css";

export interface ResponseGraphProps {
  /** The loaded profile's slug, or null. */
  slug: string | null;
  /** The rail's level. */
  level: number;
  /** The controller's bypassed value: the corrected curve glides onto the uncorrected one. */
  bypassed: boolean;
}

export function ResponseGraph({ slug, level, bypassed }: ResponseGraphProps) {
  const { data, error } = useProfileResponse(slug, level);
  const m = useMorph(bypassed);
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = canvas.current;
    if (!el || !data || size.width <= 0 || size.height <= 0) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = Math.round(size.width * ratio);
    el.height = Math.round(size.height * ratio);
    el.style.width = `${size.width}px`;
    el.style.height = `${size.height}px`;
    const context = el.getContext("2d");
    if (!context) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintResponse(context, size.width, size.height, data, m);
  }, [data, size, m]);

  let line: string | null = null;
  if (!slug) line = NO_PROFILE_LINE;
  else if (!data && error) line = ERROR_LINES[error];

  return (
    <div className="response-graph" ref={box}>
      {slug && data && <canvas ref={canvas} className="response-canvas" data-testid="response-canvas" />}
      {line && <p className="response-line">{line}</p>}
    </div>
  );
}
