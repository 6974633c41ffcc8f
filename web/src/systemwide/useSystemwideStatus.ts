import { useCallback, useEffect, useRef, useState } from "react";
import { IN_SHELL } from "../native/bridge";
import { systemwideDriverStatus, systemwideStatus } from "./commands";
import {
  createStatusPoller,
  INITIAL_POLL_STATE,
  type PollState,
  type RefreshOptions,
  type StatusPoller,
} from "./statusPoll";
import type { DriverStatus } from "./types";

/** The page's status poll; outside the shell it does nothing. */
export function useSystemwideStatus() {
  const [state, setState] = useState<PollState>(INITIAL_POLL_STATE);
  const [driver, setDriver] = useState<DriverStatus | null>(null);
  const poller = useRef<StatusPoller | null>(null);

  useEffect(() => {
    if (!IN_SHELL) return undefined;
    const p = createStatusPoller({
      status: systemwideStatus,
      driverStatus: systemwideDriverStatus,
      onState: setState,
      onDriver: setDriver,
    });
    poller.current = p;
    p.start();
    return () => {
      p.stop();
      poller.current = null;
    };
  }, []);

  const refresh = useCallback(async (options?: RefreshOptions) => {
    await poller.current?.refresh(options);
  }, []);
  const suppressEngineDeath = useCallback((on: boolean) => poller.current?.suppressEngineDeath(on), []);

  return { ...state, driver, refresh, suppressEngineDeath };
}
