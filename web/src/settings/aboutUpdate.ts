// What the one update button of About says and does, from the update provider's state.

export type AboutAction = "check" | "install" | "openDownload" | "download" | "none";

export interface AboutUpdateState {
  version?: string | null;
  status?: string;
  percent?: number;
  checking?: boolean;
  installing: boolean;
  /** This copy is portable: it never downloads an update itself. */
  portable: boolean;
  lastCheck: "none" | "failed" | null;
}

export function aboutUpdateButton(s: AboutUpdateState): { key: string; params?: Record<string, unknown>; action: AboutAction } {
  if (s.version) {
    // A portable copy is updated by hand, whatever a download did: the button takes the user to
    // the download page.
    if (s.portable || s.status === "portable") return { key: "settings.updateTo", params: { version: s.version }, action: "openDownload" };
    if (s.status === "ready") return { key: s.installing ? "settings.installingUpdate" : "settings.installAndRestart", action: "install" };
    if (s.status === "downloading") return { key: "settings.downloadingInBackground", params: { percent: s.percent ?? 0 }, action: "none" };
    return { key: "settings.updateTo", params: { version: s.version }, action: "download" };
  }
  if (s.checking) return { key: "settings.checking", action: "check" };
  if (s.lastCheck === "none") return { key: "settings.upToDate", action: "check" };
  return { key: "settings.checkForUpdates", action: "check" };
}
