// The keys of a menu that opens from a button: the arrows, Home and End move among its items
// (round from the last to the first), so the Tab order stays one stop per menu.

const ITEM = "[role='menuitem'], [role='menuitemradio'], [role='menuitemcheckbox']";

/** The items of `menu` that can take the focus, in document order. */
export function menuItems(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(ITEM)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute("aria-disabled") !== "true",
  );
}

/** Focuses the first item of `menu` (or the one `pick` chooses); false when it has none. */
export function focusFirstItem(menu: HTMLElement | null, pick?: (items: HTMLElement[]) => HTMLElement | undefined) {
  if (!menu) return false;
  const items = menuItems(menu);
  const target = pick?.(items) ?? items[0];
  target?.focus();
  return target !== undefined;
}

/**
 * Moves the focus for an arrow, Home or End key pressed inside `menu`; answers whether the key
 * was one of those (its default is then prevented).
 */
export function moveMenuFocus(menu: HTMLElement, event: { key: string; preventDefault(): void }): boolean {
  const items = menuItems(menu);
  if (items.length === 0) return false;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (event.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case "ArrowUp":
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    default:
      return false;
  }
  event.preventDefault();
  items[next]?.focus();
  return true;
}
