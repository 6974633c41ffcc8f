export { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
export { DriverSection } from "./DriverSection";
export { HeadphoneDatabaseSection, HeadphoneDataSection } from "./HeadphoneDatabaseSection";
