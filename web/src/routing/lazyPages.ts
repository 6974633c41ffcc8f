import { lazy, type ComponentType } from "react";
import { NotFound } from "../pages/NotFound";
import type { PageSet } from "./routeTable";

const later = (load: () => Promise<ComponentType>) => lazy(async () => ({ default: await load() }));

/**
 * Every page behind a dynamic import, so a document fetches another route's code only when a
 * push goes there. The not-found page is a few lines and shows on any unknown push: it comes
 * along.
 */
export const lazyPages: PageSet = {
  home: later(() => import("../pages/home/HomePage").then((m) => m.HomePage)),
  capture: later(() => import("../capture/CapturePage").then((m) => m.CapturePage)),
  import: later(() => import("../import/ImportPage").then((m) => m.ImportPage)),
  headphones: later(() => import("../headphones/HeadphonesPage").then((m) => m.HeadphonesPage)),
  generate: later(() => import("./GenerateRoute").then((m) => m.GenerateRoute)),
  audition: later(() => import("../audition/AuditionPage").then((m) => m.AuditionPage)),
  notFound: NotFound,
};
