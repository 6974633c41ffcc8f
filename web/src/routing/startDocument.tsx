import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter } from "react-router";
import { RouterProvider } from "react-router/dom";
import { lazyPages } from "./lazyPages";
import { buildRoutes, routePathOf, type PageSet } from "./routeTable";
import { tabFromNowhere } from "../shared/pageTab";
import { pauseAnimationsWhileHidden } from "../shared/pageVisibility";
import "./appStyles";

/** Starts the application in this document, with `ownPages` loaded up front and the rest lazily. */
export function startDocument(ownPages: Partial<PageSet>) {
  // The shell opens "index.html" by its file name; the router wants the route.
  const routePath = routePathOf(location.pathname);
  if (routePath !== location.pathname) {
    history.replaceState(history.state, "", routePath + location.search + location.hash);
  }

  pauseAnimationsWhileHidden();
  tabFromNowhere();

  const root = document.getElementById("root");
  if (root) {
    const routes = buildRoutes({ ...lazyPages, ...ownPages });
    createRoot(root).render(
      <StrictMode>
        <RouterProvider router={createBrowserRouter(routes)} />
      </StrictMode>,
    );
  }
}
