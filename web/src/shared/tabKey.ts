// Which key press is Tab. WebKitGTK, the web view of the desktop window, reports Shift+Tab with
// the key "Unidentified" (its code is still "Tab" and its keyCode 9), so a handler that reads
// the key alone misses every Shift+Tab there while chromium's suites see nothing wrong. React
// normalises its own key events the same way; document listeners need this.

const TAB_KEY_CODE = 9;

export interface KeyLike {
  key: string;
  code?: string;
  keyCode?: number;
}

export const isTabKey = (event: KeyLike): boolean =>
  event.key === "Tab" || event.code === "Tab" || event.keyCode === TAB_KEY_CODE;
