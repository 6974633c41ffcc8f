import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter } from "react-router";
import { RouterProvider } from "react-router/dom";
import { routePathOf, routes } from "./routes";
import { pauseAnimationsWhileHidden } from "./shared/pageVisibility";
import "./styles.css";

// The shell opens "index.html" by its file name; the router wants the route.
const routePath = routePathOf(location.pathname);
if (routePath !== location.pathname) {
  history.replaceState(history.state, "", routePath + location.search + location.hash);
}

pauseAnimationsWhileHidden();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RouterProvider router={createBrowserRouter(routes)} />
    </StrictMode>,
  );
}
