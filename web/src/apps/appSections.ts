// How the Apps page groups its rows: installed apps first (their order is the user's to
// change), then the rest; while any row's state is still unknown, one list of all of them,
// so no row jumps between groups as the answers come in.
import { APPS, type AppId } from "../lib/apps";
import type { InstallReport } from "./toolStore";
import type { ToolVersion } from "./toolRows";
import { noDesktopClients, type DesktopStatus } from "../lib/desktopStatus";
import { formatTime } from "../lib/dates";

export type { DesktopStatus };

/** The tool behind an app's row (the command that runs it, else its key); none for a desktop app. */
export const toolOf = (app: AppId): string | null => (APPS[app].cliTool ? APPS[app].command ?? app : null);

export interface InstallFacts {
  versions: readonly ToolVersion[];
  reports: Readonly<Record<string, InstallReport | undefined>>;
  /** The tools whose versions are being asked for. */
  reloading: readonly string[];
  /** Whether the versions were asked for at all yet. */
  checked: boolean;
  /** Undefined while the desktop status loads; null when it could not be read. */
  desktop: DesktopStatus | null | undefined;
}

/** A tool counts as installed when it answers a version, runs broken, or its install report lists installs. */
export function toolInstalled(version: ToolVersion | undefined, report: InstallReport | undefined): boolean {
  return (report?.installs.length ?? 0) > 0 || Boolean(version?.version) || version?.installed_but_broken === true;
}

/** Installed, not installed, or null while not known yet. */
export function appInstalled(app: AppId, facts: InstallFacts): boolean | null {
  const tool = toolOf(app);
  if (tool === null) return facts.desktop === undefined ? null : facts.desktop?.installed === true;
  const version = facts.versions.find((v) => v.name === tool);
  if (version || (facts.reports[tool]?.installs.length ?? 0) > 0) return toolInstalled(version, facts.reports[tool]);
  return !facts.checked || facts.reloading.includes(tool) ? null : false;
}

/**
 * The version record a tool's row is drawn from: its own, or, once the versions were asked for
 * and the tool is not being reloaded, an empty one, since a failed ask leaves no record and the
 * row is then simply not installed. Null while the tool's state is not known yet.
 */
export function rowRecord(tool: string, facts: Pick<InstallFacts, "versions" | "reloading" | "checked">): ToolVersion | null {
  const found = facts.versions.find((v) => v.name === tool);
  if (found) return found;
  if (!facts.checked || facts.reloading.includes(tool)) return null;
  return { name: tool, version: null, latest_version: null, error: null, installed_but_broken: false, env_type: "", wsl_distro: null,
    update_blocked_by_node: null };
}

export type AppSections = { kind: "all"; apps: AppId[] } | { kind: "split"; installed: AppId[]; notInstalled: AppId[] };

export function appSections(order: readonly AppId[], facts: InstallFacts): AppSections {
  const states = order.map((app) => appInstalled(app, facts));
  if (states.includes(null)) return { kind: "all", apps: [...order] };
  return { kind: "split", installed: order.filter((_, i) => states[i]), notInstalled: order.filter((_, i) => !states[i]) };
}

/** The desktop row's status: unsupported, connected or not connected. */
export function desktopStatusKey(status: DesktopStatus | null | undefined): string {
  if (noDesktopClients(status)) return "pageParts.appsList.desktopUnsupported";
  return status?.configured === true ? "pageParts.appsList.desktopConnected" : "pageParts.appsList.desktopNotConnected";
}

/** "Last checked" with the time alone when it was today, else the month and day before it. */
export function lastCheckedText(at: number, now: number, locale: string): string {
  const when = new Date(at);
  const today = new Date(now);
  const time = formatTime(when, locale);
  if (when.toDateString() === today.toDateString()) return time;
  return `${when.toLocaleDateString(locale, { month: "numeric", day: "numeric" })} ${time}`;
}
