import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type ElementType,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { readStored, STORAGE_KEYS, writeStored } from "./storage";

/** Off only when the stored value is exactly "0"; missing, other or unreadable reads as on. */
export function readTooltipsEnabled(): boolean {
  return readStored(STORAGE_KEYS.tooltipsEnabled) !== "0";
}

interface TooltipsContext {
  enabled: boolean;
  setEnabled(on: boolean): void;
}

// Outside a provider (and before the page has run its scripts) the setting counts as on.
const Context = createContext<TooltipsContext>({ enabled: true, setEnabled: () => undefined });

export function TooltipProvider({ children }: { children: ReactNode }) {
  const [enabled, setEnabledState] = useState<boolean>(readTooltipsEnabled);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === STORAGE_KEYS.tooltipsEnabled) setEnabledState(readTooltipsEnabled());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const setEnabled = useCallback((on: boolean) => {
    writeStored(STORAGE_KEYS.tooltipsEnabled, on ? "1" : "0");
    setEnabledState(on);
  }, []);

  return <Context.Provider value={{ enabled, setEnabled }}>{children}</Context.Provider>;
}

export const useTooltips = (): TooltipsContext => useContext(Context);

export type TooltipSide = "top" | "bottom" | "left" | "right" | "top-end" | "bottom-end";

export interface TooltipProps {
  label?: string | null;
  side?: TooltipSide;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
  bubbleClassName?: string;
  as?: ElementType;
  wrapperClassName?: string;
  follow?: boolean;
}

export const FOLLOW_DELAY_MS = 300;
export const FOLLOW_DX = 14;
export const FOLLOW_DY = 18;
export const EDGE = 8;

/** Where a follow bubble goes for a pointer, a bubble size and a window size. */
export function followPosition(
  pointer: { x: number; y: number },
  bubble: { width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  let x = pointer.x + FOLLOW_DX;
  let y = pointer.y + FOLLOW_DY;
  if (x + bubble.width > viewport.width - EDGE) x = pointer.x - FOLLOW_DX - bubble.width;
  if (y + bubble.height > viewport.height - EDGE) y = pointer.y - FOLLOW_DY - bubble.height;
  return { x: Math.round(Math.max(EDGE, x)), y: Math.round(Math.max(EDGE, y)) };
}

export function Tooltip({
  label,
  side = "top",
  children,
  className,
  style,
  bubbleClassName,
  as: Wrapper = "div",
  wrapperClassName = "relative",
  follow = false,
}: TooltipProps) {
  const { enabled } = useTooltips();
  const [hover, setHover] = useState(false);
  const [focusVisible, setFocusVisible] = useState(false);
  const [followShown, setFollowShown] = useState(false);
  const pointer = useRef({ x: 0, y: 0 });
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const frame = useRef<number | undefined>(undefined);
  const bubble = useRef<HTMLSpanElement | null>(null);
  const [pos, setPos] = useState({ x: 0, y: 0 });

  const active = enabled && typeof label === "string" && label !== "";

  const place = useCallback(() => {
    const el = bubble.current;
    const size = el ? el.getBoundingClientRect() : { width: 0, height: 0 };
    setPos(followPosition(pointer.current, size, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (followShown) place();
  }, [followShown, place]);

  useEffect(
    () => () => {
      if (timer.current !== undefined) clearTimeout(timer.current);
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const cancelFollow = () => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
    setFollowShown(false);
  };

  const onPointer = (event: React.MouseEvent) => {
    pointer.current = { x: event.clientX, y: event.clientY };
    if (!follow) return;
    if (event.buttons !== 0) {
      cancelFollow();
      return;
    }
    if (followShown) {
      if (frame.current === undefined) {
        frame.current = requestAnimationFrame(() => {
          frame.current = undefined;
          place();
        });
      }
    } else if (timer.current === undefined) {
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setFollowShown(true);
      }, FOLLOW_DELAY_MS);
    }
  };

  const normalShown = active && (follow ? focusVisible && !followShown : hover || focusVisible);
  const classes = ["sonmerith-tip", `sonmerith-tip-${side}`, bubbleClassName].filter(Boolean).join(" ");

  return (
    <Wrapper
      className={[wrapperClassName, className].filter(Boolean).join(" ")}
      style={style}
      onMouseEnter={(e: React.MouseEvent) => {
        setHover(true);
        onPointer(e);
      }}
      onMouseMove={onPointer}
      onMouseDown={() => follow && cancelFollow()}
      onMouseLeave={() => {
        setHover(false);
        cancelFollow();
      }}
      onFocus={(e: React.FocusEvent) => {
        let visible = false;
        try {
          visible = (e.target as HTMLElement).matches(":focus-visible");
        } catch {
          visible = false;
        }
        setFocusVisible(visible);
      }}
      onBlur={() => setFocusVisible(false)}
      // A tip the keyboard's focus opened can stand over other words: Escape puts it away without
      // moving the focus (the key goes on to whatever else answers it).
      onKeyDown={(e: React.KeyboardEvent) => {
        if (e.key === "Escape" && focusVisible) setFocusVisible(false);
      }}
    >
      {children}
      {normalShown && (
        <span role="tooltip" className={classes}>
          {label}
        </span>
      )}
      {active &&
        follow &&
        followShown &&
        createPortal(
          <span
            role="tooltip"
            ref={bubble}
            className={["sonmerith-tip", "sonmerith-tip-follow", bubbleClassName].filter(Boolean).join(" ")}
            style={{ transform: `translate(${pos.x}px, ${pos.y}px)` }}
          >
            {label}
          </span>,
          document.body,
        )}
    </Wrapper>
  );
}
