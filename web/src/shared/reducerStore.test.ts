import { describe, expect, it, vi } from "vitest";
import { createReducerStore } from "./reducerStore";

type Event = { type: "add"; n: number } | { type: "same" };
const reducer = (state: { total: number }, event: Event) =>
  event.type === "add" ? { total: state.total + event.n } : state;

describe("the reducer store", () => {
  it("changes the state only through the reducer and tells listeners once per change", () => {
    const store = createReducerStore(reducer, { total: 1 });
    const heard = vi.fn();
    const off = store.subscribe(heard);
    store.dispatch({ type: "add", n: 2 });
    expect(store.get()).toEqual({ total: 3 });
    expect(heard).toHaveBeenCalledTimes(1);
    store.dispatch({ type: "same" });
    expect(heard).toHaveBeenCalledTimes(1);
    off();
    store.dispatch({ type: "add", n: 1 });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.get()).toEqual({ total: 4 });
  });
});
