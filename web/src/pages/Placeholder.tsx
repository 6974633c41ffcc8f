import { HeaderBar } from "../shared/HeaderBar";

/** A route whose page is still to come: the shared frame with its name. */
export function Placeholder({ name, route }: { name: string; route: string }) {
  return (
    <div className="page" data-route={route}>
      <HeaderBar breadcrumbs={[{ label: name }]} />
      <main className="center-screen">
        <h1>{name}</h1>
      </main>
    </div>
  );
}
