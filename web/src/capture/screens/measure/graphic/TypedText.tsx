// A text typed out one character every 26 ms with a blinking cursor until it is complete. The
// accessible label is always the whole text, so screen readers never hear it letter by letter.

import { useEffect, useState, type ElementType } from "react";
import { useReducedMotion } from "./useReducedMotion";

export const TYPE_STEP_MS = 26;
export const TYPE_CURSOR = "▌";

export function TypedText({ text, as: Tag = "h2", className }: { text: string; as?: ElementType; className?: string }) {
  const reduced = useReducedMotion();
  const [shown, setShown] = useState({ text, count: 0 });
  const count = shown.text === text ? shown.count : 0;

  useEffect(() => {
    if (reduced) return;
    setShown({ text, count: 0 });
    const timer = setInterval(() => {
      setShown((prev) => {
        const base = prev.text === text ? prev.count : 0;
        if (base >= text.length) {
          clearInterval(timer);
          return prev;
        }
        return { text, count: base + 1 };
      });
    }, TYPE_STEP_MS);
    return () => clearInterval(timer);
  }, [text, reduced]);

  const visible = reduced ? text : text.slice(0, count);
  return (
    <Tag className={["typed-text", className].filter(Boolean).join(" ")} aria-label={text}>
      <span aria-hidden="true">{visible}</span>
      {visible.length < text.length && (
        <span aria-hidden="true" className="typed-cursor">
          {TYPE_CURSOR}
        </span>
      )}
    </Tag>
  );
}
