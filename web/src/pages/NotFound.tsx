import { useLayoutEffect } from "react";

export const NOT_FOUND_TITLE = "404: This page could not be found.";

export function NotFound() {
  // The title changes in the same commit as the page, so nothing ever sees the
  // not-found text under the previous page's title.
  useLayoutEffect(() => {
    const previous = document.title;
    document.title = NOT_FOUND_TITLE;
    return () => {
      document.title = previous;
    };
  }, []);
  return (
    <div className="not-found">
      <h1>404</h1>
      <p>This page could not be found.</p>
    </div>
  );
}
