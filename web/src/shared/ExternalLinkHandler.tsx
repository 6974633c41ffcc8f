import { useEffect } from "react";
import { IN_SHELL, openAddress } from "../native/bridge";

const EXTERNAL = /^(https?:|mailto:)/i;

/** The address a click should hand to the system's opener, or null to leave it to the page. */
export function externalAddressFor(target: EventTarget | null): string | null {
  if (!(target instanceof Element)) return null;
  const anchor = target.closest("a");
  const href = anchor?.getAttribute("href");
  if (!anchor || !href || !EXTERNAL.test(href.trim())) return null;
  return anchor.href;
}

/** Inside the shell, sends clicks on web and mail links to the system's opener. */
export function ExternalLinkHandler({ enabled = IN_SHELL }: { enabled?: boolean }) {
  useEffect(() => {
    if (!enabled) return undefined;
    const onClick = (event: MouseEvent) => {
      const address = externalAddressFor(event.target);
      if (address === null) return;
      event.preventDefault();
      openAddress(address).catch((error: unknown) => console.warn("The address was not opened:", error));
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, [enabled]);
  return null;
}
