// A page that gives the system-wide correction back as it goes (the audition page) sends its last
// commands while the next page is already starting. The next page's first decision about the
// correction must wait for them, or it acts on a status taken before the hand-back.

let pending: Promise<void> = Promise.resolve();

/** Registers the commands a leaving page still has out; failures count as done. */
export function handingBack(work: Promise<unknown>): void {
  const before = pending;
  const done = work.then(
    () => undefined,
    () => undefined,
  );
  pending = Promise.all([before, done]).then(() => undefined);
}

/** Settles once every hand-back registered so far has finished. */
export const handedBack = (): Promise<void> => pending;
