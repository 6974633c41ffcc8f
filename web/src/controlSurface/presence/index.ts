export { PresenceChip, type PresenceChipProps } from "./PresenceChip";
export { usePresence, PRESENCE_GAP_MS } from "./usePresence";
export { DEFAULT_PRESENCE, presenceText, type Presence } from "./presence";
