// The command layer's shared types as the pages see them; the native command module declares
// them beside the commands that answer them.

export type {
  DriverStatus,
  OutputOption,
  OutputResolution,
  OutputSel,
  RoutingRecord,
  RoutingState,
  SavedSystemwideState,
  SelectProfileOutcome,
  SystemwideMeters,
  SystemwideStatus,
} from "../native/types";
