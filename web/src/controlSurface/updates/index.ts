export { UpdateBanner, UpdatesSection, useUpdateChecker } from "./UpdateViews";
export { sharedUpdateChecker, createUpdateChecker, type UpdateChecker } from "./updateChecker";
export { OWN_BUILD_TEXT, ownBuildNumber } from "./manifest";
