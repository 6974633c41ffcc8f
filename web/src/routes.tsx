import { Outlet, useLocation, type RouteObject } from "react-router";
import { EngineGate } from "./engine/EngineGate";
import { ExternalLinkHandler } from "./shared/ExternalLinkHandler";
import { TooltipProvider } from "./shared/tooltips";
import { HomePage } from "./pages/home/HomePage";
import { NotFound } from "./pages/NotFound";
import { CapturePage } from "./capture/CapturePage";
import { ImportPage } from "./import/ImportPage";
import { HeadphonesPage } from "./headphones/HeadphonesPage";
import { GeneratePage } from "./generate/GeneratePage";
import { TargetEditorDialog } from "./targets";
import { AuditionPage } from "./audition/AuditionPage";

/** The layout every page shares, outermost first. */
export function RootLayout() {
  return (
    <TooltipProvider>
      <ExternalLinkHandler />
      <EngineGate>
        <Outlet />
      </EngineGate>
    </TooltipProvider>
  );
}

/**
 * An address that matches no route: a freshly loaded document was served index.html for it
 * and shows the home page; a push inside the document shows the not-found page.
 */
export function UnknownRoute() {
  const location = useLocation();
  return location.key === "default" ? <HomePage /> : <NotFound />;
}

export const routes: RouteObject[] = [
  {
    element: <RootLayout />,
    children: [
      { path: "/", element: <HomePage /> },
      { path: "/capture", element: <CapturePage /> },
      { path: "/import", element: <ImportPage /> },
      { path: "/headphones", element: <HeadphonesPage /> },
      { path: "/generate", element: <GeneratePage targetEditor={TargetEditorDialog} /> },
      { path: "/audition", element: <AuditionPage /> },
      { path: "/404", element: <NotFound /> },
      { path: "/_not-found", element: <NotFound /> },
      { path: "*", element: <UnknownRoute /> },
    ],
  },
];

/** The route a document's own file name stands for: "/index.html" is "/", "/import.html" "/import". */
export function routePathOf(pathname: string): string {
  if (pathname === "/index.html") return "/";
  if (pathname.endsWith("/index.html")) return pathname.slice(0, -"index.html".length);
  if (pathname.endsWith(".html")) return pathname.slice(0, -".html".length);
  return pathname;
}
