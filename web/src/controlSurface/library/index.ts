export {
  useProfileLibrary,
  libraryStateOf,
  PROFILES_FAILED_LINE,
  type ProfileLibrary,
  type ProfileLibraryOptions,
} from "./useProfileLibrary";
export { ProfileMenuButton, type ProfileMenuButtonProps } from "./ProfileMenu";
export { LibraryDialogs, RestoreNotice } from "./LibraryDialogs";
export { TargetChip, type TargetChipProps } from "./TargetChip";
export { fileNameOf, stemOf, type ProfileRecord } from "./profileRecords";
