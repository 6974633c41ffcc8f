// The store of a system-wide page controller: its reducer's state, of which the page hears only
// what it shows. The state is `view` (what the page shows) beside the controller's bookkeeping;
// a change of the bookkeeping alone re-renders nothing.

import { createReducerStore } from "../shared/reducerStore";

export interface ViewStore<S extends { view: V }, E, V = S["view"]> {
  /** The whole state, as it is now. */
  state(): S;
  /** What the page shows, as it is now. */
  view(): V;
  dispatch(event: E): void;
  /** Listeners hear changes of `view`, not of the bookkeeping. */
  subscribe(listener: () => void): () => void;
}

export function createViewStore<S extends { view: unknown }, E>(
  reducer: (state: S, event: E) => S,
  initial: S,
): ViewStore<S, E> {
  const store = createReducerStore(reducer, initial);
  const view = () => store.get().view as S["view"];
  return {
    state: store.get,
    view,
    dispatch: store.dispatch,
    subscribe(listener) {
      let seen = view();
      return store.subscribe(() => {
        if (view() === seen) return;
        seen = view();
        listener();
      });
    },
  };
}
