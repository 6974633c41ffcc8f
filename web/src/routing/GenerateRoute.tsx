import { GeneratePage } from "../generate/GeneratePage";
import { TargetEditorDialog } from "../targets";

/** The "/generate" route: the page with the target editor it opens. */
export function GenerateRoute() {
  return <GeneratePage targetEditor={TargetEditorDialog} />;
}
