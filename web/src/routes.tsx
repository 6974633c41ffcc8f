import { AuditionPage } from "./audition/AuditionPage";
import { CapturePage } from "./capture/CapturePage";
import { HeadphonesPage } from "./headphones/HeadphonesPage";
import { ImportPage } from "./import/ImportPage";
import { NotFound } from "./pages/NotFound";
import { HomePage } from "./pages/home/HomePage";
import { GenerateRoute } from "./routing/GenerateRoute";
import { buildRoutes } from "./routing/routeTable";

export { RootLayout, routePathOf } from "./routing/routeTable";

/**
 * Every route with every page loaded up front, as the tests render them. The documents each
 * load only their own page up front (src/documents/) and the others when a push goes there.
 */
export const routes = buildRoutes({
  home: HomePage,
  capture: CapturePage,
  import: ImportPage,
  headphones: HeadphonesPage,
  generate: GenerateRoute,
  audition: AuditionPage,
  notFound: NotFound,
});
