export { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
export { DriverSection } from "./DriverSection";
export { DimAmountSection } from "./DimAmountSection";
export { HeadphoneDatabaseSection, HeadphoneDataSection } from "./HeadphoneDatabaseSection";
