// The page's address parameters. An empty value counts as absent everywhere.

import type { Flow } from "../../shared/targetCards";

export interface GenerateParams {
  flow: Flow;
  session: string | null;
  retarget: boolean;
  name: string | null;
  target: string | null;
  headphone: string | null;
  headphoneName: string;
  headphoneCondition: string | null;
}

export const DEFAULT_HEADPHONE_NAME = "Your headphone";

export function readGenerateParams(params: URLSearchParams): GenerateParams {
  const get = (key: string): string | null => {
    const value = params.get(key);
    return value === null || value === "" ? null : value;
  };
  return {
    flow: get("source") === "headphone" ? "headphone" : "room",
    session: get("session"),
    retarget: get("retarget") === "1",
    name: get("name"),
    target: get("target"),
    headphone: get("headphone"),
    headphoneName: get("hpname") ?? DEFAULT_HEADPHONE_NAME,
    headphoneCondition: get("hpcond"),
  };
}
