import { Suspense, type ComponentType } from "react";
import { Outlet, useLocation, type RouteObject } from "react-router";
import { EngineGate } from "./EngineGate";
import { ExternalLinkHandler } from "../shared/ExternalLinkHandler";
import { TooltipProvider } from "../shared/tooltips";

/** The page each route shows. A document passes its own page as it is and the rest lazily. */
export interface PageSet {
  home: ComponentType;
  capture: ComponentType;
  import: ComponentType;
  headphones: ComponentType;
  generate: ComponentType;
  audition: ComponentType;
  notFound: ComponentType;
}

/**
 * The layout every page shares, outermost first. A page loaded lazily suspends inside it; a push
 * runs as a transition, so the page being left stays until the next one has arrived.
 */
export function RootLayout() {
  return (
    <TooltipProvider>
      <ExternalLinkHandler />
      <EngineGate>
        <Suspense fallback={null}>
          <Outlet />
        </Suspense>
      </EngineGate>
    </TooltipProvider>
  );
}

/** Every route with the pages of `pages`. */
export function buildRoutes(pages: PageSet): RouteObject[] {
  const { home: Home, capture: Capture, import: Import, headphones: Headphones } = pages;
  const { generate: Generate, audition: Audition, notFound: NotFound } = pages;

  // An address that matches no route: a freshly loaded document was served index.html for it and
  // shows the home page; a push inside the document shows the not-found page.
  function UnknownRoute() {
    const location = useLocation();
    return location.key === "default" ? <Home /> : <NotFound />;
  }

  return [
    {
      element: <RootLayout />,
      children: [
        { path: "/", element: <Home /> },
        { path: "/capture", element: <Capture /> },
        { path: "/import", element: <Import /> },
        { path: "/headphones", element: <Headphones /> },
        { path: "/generate", element: <Generate /> },
        { path: "/audition", element: <Audition /> },
        { path: "/404", element: <NotFound /> },
        { path: "/_not-found", element: <NotFound /> },
        { path: "*", element: <UnknownRoute /> },
      ],
    },
  ];
}

/** The route a document's own file name stands for: "/index.html" is "/", "/import.html" "/import". */
export function routePathOf(pathname: string): string {
  if (pathname === "/index.html") return "/";
  if (pathname.endsWith("/index.html")) return pathname.slice(0, -"index.html".length);
  if (pathname.endsWith(".html")) return pathname.slice(0, -".html".length);
  return pathname;
}
