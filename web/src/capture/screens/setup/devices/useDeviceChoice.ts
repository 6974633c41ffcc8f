// The device choice step's behaviour: the listing, the channel detection of the chosen pair and
// the channel choices. A later choice always wins over an earlier probe still in flight.

import { useCallback, useEffect, useRef, useState } from "react";
import { listAudioDevices, probeChannelCaps } from "../../../../native/commands";
import { audioErrorText } from "../../../audio";
import {
  clampChannels,
  countsFromProbe,
  deviceStepReady,
  FALLBACK_COUNTS,
  readDeviceList,
  type ChannelChoice,
  type ChannelCounts,
  type DeviceList,
} from "./deviceRules";

export interface DeviceChoice {
  lists: DeviceList;
  loading: boolean;
  listError: string | null;
  inputId: string;
  outputId: string;
  channels: ChannelChoice;
  counts: ChannelCounts | null;
  detecting: boolean;
  ready: boolean;
  retryListing: () => void;
  setInputId: (id: string) => void;
  setOutputId: (id: string) => void;
  setChannels: (patch: Partial<ChannelChoice>) => void;
}

const EMPTY_LISTS: DeviceList = { inputs: [], outputs: [] };

export function useDeviceChoice(): DeviceChoice {
  const [lists, setLists] = useState<DeviceList>(EMPTY_LISTS);
  const [loading, setLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [inputId, setInputId] = useState("");
  const [outputId, setOutputId] = useState("");
  const [channels, setChannelState] = useState<ChannelChoice>({
    inputChannel: 0,
    outputChannelL: 0,
    outputChannelR: 1,
  });
  const [counts, setCounts] = useState<ChannelCounts | null>(null);
  const [detecting, setDetecting] = useState(false);
  const alive = useRef(true);
  const listingSeq = useRef(0);
  const probeSeq = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const list = useCallback(() => {
    const seq = ++listingSeq.current;
    setLoading(true);
    setListError(null);
    listAudioDevices().then(
      (answer) => {
        if (!alive.current || seq !== listingSeq.current) return;
        setLists(readDeviceList(answer));
        setLoading(false);
      },
      (failure: unknown) => {
        if (!alive.current || seq !== listingSeq.current) return;
        setListError(audioErrorText(failure));
        setLoading(false);
      },
    );
  }, []);

  useEffect(list, [list]);

  useEffect(() => {
    const seq = ++probeSeq.current;
    if (inputId === "" && outputId === "") {
      setCounts(null);
      setDetecting(false);
      return;
    }
    setDetecting(true);
    const detected: Promise<ChannelCounts> =
      inputId !== "" && outputId !== ""
        ? probeChannelCaps(inputId, outputId).then(countsFromProbe, () => FALLBACK_COUNTS)
        : Promise.resolve(FALLBACK_COUNTS);
    void detected.then((found) => {
      if (!alive.current || seq !== probeSeq.current) return;
      setCounts(found);
      setChannelState((current) => clampChannels(current, found));
      setDetecting(false);
    });
  }, [inputId, outputId]);

  const setChannels = useCallback(
    (patch: Partial<ChannelChoice>) => setChannelState((current) => ({ ...current, ...patch })),
    [],
  );

  return {
    lists,
    loading,
    listError,
    inputId,
    outputId,
    channels,
    counts,
    detecting,
    ready: deviceStepReady(inputId, outputId, channels, counts, detecting),
    retryListing: list,
    setInputId,
    setOutputId,
    setChannels,
  };
}
