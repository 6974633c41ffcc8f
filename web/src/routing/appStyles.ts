// The application's one style sheet, in one order for every document. The pages' rules and the
// shared rules of styles.css meet on the same elements (a shared button class beside a page's
// own, say), where the sheet that comes later wins; loading each page's rules only with its code
// would put them after styles.css in some documents and before it in others. So every document
// links the whole sheet, in this order, styles.css last; the scripts are what is split by route.
// A new style sheet belongs in this list (appStyles.test.ts checks that none is missing).
import "../controlSurface/controls/controls.css";
import "../controlSurface/ControlSurfacePage.css";
import "../controlSurface/updates/updates.css";
import "../controlSurface/settings/settings.css";
import "../controlSurface/graph/graph.css";
import "../controlSurface/library/library.css";
import "../controlSurface/presence/presence.css";
import "../capture/capture.css";
import "../capture/screens/measure/measure.css";
import "../capture/screens/setup/setup.css";
import "../import/import.css";
import "../headphones/headphones.css";
import "../generate/generate.css";
import "../targets/canvas/canvas.css";
import "../targets/editor/editor.css";
import "../audition/audition.css";
import "../styles.css";
