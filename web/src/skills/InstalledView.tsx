// The installed skills as a matrix of skills against apps, with filters, selection, bulk actions
// and per-row menus. Cell writes are optimistic; a failed cell stays marked until retried.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { APP_NAMES, APPS, type AppId } from "../lib/apps";
import { skillsApi } from "../lib/api/skills";
import { settingsApi } from "../lib/api/settings";
import { authApi } from "../lib/api/accounts";
import { errorText, rawErrorText } from "../lib/errorText";
import { failedFolder, showOpenFailed } from "../lib/openFailed";
import { toast } from "../components/toast";
import { useDelayedFlag } from "../components/delayedFlag";
import { Button, cx, Select } from "../components/ui";
import { IconClose, IconMore, IconSearch } from "../components/icons";
import { CellToggle, ColumnHeader, toastWithUndo, useColumnHover } from "../components/appMatrix/AppMatrix";
import { columnTotals, matrixScope } from "../components/appMatrix/scope";
import {
  bulkSwitchTargets, enabledAnywhere, filterInstalled, installedUpdates, repoPage, sourceCounts, toggleShownSelection, type InstalledSkill, type SkillApp, type StatusFilter,
} from "./logic";
import { cellKey, type SkillsData } from "./useSkills";
import { usePopover } from "../lib/usePopover";
import { useWindowPlacement } from "../components/windowPlacement";

export interface InstalledActions {
  uninstall: (skills: InstalledSkill[]) => void;
  update: (ids: string[]) => void;
  openStorage: () => void;
  searchDiscover: (query: string) => void;
}

function statusValue(s: StatusFilter): string {
  return s.kind === "app" ? `app:${s.app}` : s.kind;
}
function parseStatus(v: string): StatusFilter {
  if (v.startsWith("app:")) return { kind: "app", app: v.slice(4) as SkillApp };
  return { kind: v as "all" | "updates" | "none" };
}

// The selection bar's "Enable in" / "Turn off in": a menu of the app columns.
function AppMenu({ label, testId, apps, disabled, held, onPick }: {
  label: string; testId: string; apps: readonly SkillApp[]; disabled: boolean; held: boolean; onPick: (app: SkillApp) => void;
}) {
  const [open, setOpen, ref] = usePopover();
  return (
    <div className="relative" ref={ref}>
      <Button variant="outline" disabled={disabled} aria-haspopup="menu" aria-expanded={open} data-testid={testId}
        onClick={() => { if (open || !held) setOpen(!open); }}>{label}</Button>
      {open ? (
        <div role="menu" className="absolute left-0 top-full z-40 mt-1 w-48 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
          {apps.map((a) => (
            <button key={a} type="button" role="menuitem" data-testid={`${testId}-${a}`} onClick={() => { setOpen(false); onPick(a); }}
              className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle">{APP_NAMES[a]}</button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function RowMenu({ skill, disabled, held, onUninstall }: { skill: InstalledSkill; disabled: boolean; held: boolean; onUninstall: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen, ref] = usePopover();
  // The matrix scrolls in its own box, which would cut the menu of its last rows off: the menu
  // is placed in the window, under its button (above it at the window's foot).
  const menu = useRef<HTMLDivElement>(null);
  const at = useWindowPlacement(open, ref, menu, "end");
  const docs = skill.readmeUrl || (skill.repoOwner && skill.repoName ? repoPage(skill.repoOwner, skill.repoName) : null);
  const item = (label: string, action: () => void, testId: string, off = false) => (
    <button type="button" role="menuitem" disabled={off} data-testid={testId} onClick={() => { setOpen(false); action(); }}
      className="block w-full rounded-control px-3 py-1.5 text-left text-body text-fg-1 hover:bg-subtle disabled:opacity-50">{label}</button>
  );
  return (
    <div className="relative" ref={ref}>
      <Button variant="ghost" size="icon" aria-label={t("skills.row.actions", { name: skill.name })} disabled={disabled}
        aria-haspopup="menu" aria-expanded={open}
        onClick={() => { if (open || !held) setOpen(!open); }} data-testid={`skill-menu-${skill.directory}`}><IconMore /></Button>
      {open ? (
        <div ref={menu} role="menu" style={at ? { top: at.top, left: at.left } : { visibility: "hidden" }}
          className="fixed z-40 w-48 rounded-panel border border-line bg-surface p-1 shadow-v7-lg">
          {item(t("skills.row.openDocs"), () => docs && void settingsApi.openExternal(docs).catch((e) => showOpenFailed("address", docs, e)), "skill-open-docs", !docs)}
          {item(t("skills.row.openFolder"), () => void skillsApi.openSkillDir(skill.directory).catch((e) => {
            const folder = failedFolder(e);
            if (folder) showOpenFailed("folder", folder, e, t("skills.row.openFolderFailed"));
            else toast.error(t("skills.row.openFolderFailed"), { description: errorText(e) });
          }), "skill-open-folder")}
          {item(t("skills.row.uninstall"), () => { if (!held) onUninstall(); }, "skill-uninstall")}
        </div>
      ) : null}
    </div>
  );
}

export function InstalledView({ data, columns, actions, highlight }: {
  data: SkillsData; columns: SkillApp[]; actions: InstalledActions; highlight: { id: string } | null;
}) {
  const { t } = useTranslation();
  const skills = useMemo(() => data.installed.data ?? [], [data.installed.data]);
  const [status, setStatus] = useState<StatusFilter>({ kind: "all" });
  const [source, setSource] = useState("all");
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  // Only updates of skills still installed count: the filter, the badges and the selection's
  // Update agree with the header's "Update all", and none is offered for nothing.
  const updateIds = useMemo(() => new Set(installedUpdates(data.updates.data?.updates ?? [], skills).map((u) => u.id)), [data.updates.data, skills]);

  // Filtering by updates falls back to all once no update is left.
  useEffect(() => {
    if (status.kind === "updates" && updateIds.size === 0) setStatus({ kind: "all" });
  }, [status, updateIds]);
  // Skills no longer installed leave the selection.
  useEffect(() => {
    setSelected((sel) => {
      const ids = new Set(skills.map((s) => s.id));
      const next = new Set([...sel].filter((id) => ids.has(id)));
      return next.size === sel.size ? sel : next;
    });
  }, [skills]);
  const rowRefs = useRef(new Map<string, HTMLTableRowElement>());
  const shown = useMemo(() => filterInstalled(skills, { status, source, query }, updateIds), [skills, status, source, query, updateIds]);
  // The skill Discover asked to show is scrolled to and focused once its row is there. A filter
  // or a search that hides it gives way (once per ask): the row asked for is the one to see.
  const shownAsk = useRef<{ id: string } | null>(null);
  const clearedFor = useRef<{ id: string } | null>(null);
  useEffect(() => {
    if (!highlight || shownAsk.current === highlight) return;
    const row = rowRefs.current.get(highlight.id);
    if (row) {
      shownAsk.current = highlight;
      row.scrollIntoView({ block: "center" });
      row.focus();
    } else if (clearedFor.current !== highlight && skills.some((s) => s.id === highlight.id)) {
      clearedFor.current = highlight;
      setStatus({ kind: "all" });
      setSource("all");
      setQuery("");
    }
  }, [highlight, shown, skills]);

  const sources = useMemo(() => sourceCounts(skills), [skills]);
  // Controls are off while an action or an update check runs; the off look only after a short
  // delay, so a quick toggle does not flicker the whole matrix. A click meanwhile is not taken:
  // an update check holds no action flag, and a switch written while it runs would change the
  // list its answer is about.
  const held = data.busy || data.updates.isFetching;
  const disabled = useDelayedFlag(held);
  const selectedSkills = skills.filter((s) => selected.has(s.id));
  const allShownSelected = shown.length > 0 && shown.every((s) => selected.has(s.id));
  const someShownSelected = shown.some((s) => selected.has(s.id));

  const bulkToggle = (app: SkillApp, enable: boolean, scope: InstalledSkill[], fromSelection: boolean) => !held && data.single(async () => {
    // The selection writes the skills whose flag differs; a column also rewrites its failed cells.
    const targets = bulkSwitchTargets(scope, app, enable, fromSelection ? null : (s) => !!data.failures[cellKey(s.id, app)]);
    if (targets.length === 0) {
      if (fromSelection) {
        toast.info(enable ? t("skills.selection.alreadyEnabled", { count: scope.length, app: APP_NAMES[app] })
          : t("skills.selection.noneEnabled", { count: scope.length, app: APP_NAMES[app] }));
      }
      return;
    }
    const done: InstalledSkill[] = [];
    for (const s of targets) if (await data.toggleCell(s, app, enable)) done.push(s);
    data.rereadInstalled();
    const failed = targets.length - done.length;
    const params = { count: done.length, noun: t("skills.column.noun"), app: APP_NAMES[app] };
    const message = (enable ? t("skills.column.enabled", params) : t("skills.column.turnedOff", params))
      + (failed ? t("skills.column.partial", { count: failed }) : "");
    // The matrix's toast: with something to undo it stays 8 s and carries the undo.
    toastWithUndo(message, {
      kind: failed ? "warning" : "success",
      slot: "skills-result",
      undo: done.length ? () => void data.single(async () => {
        for (const s of done) await data.toggleCell(s, app, !enable);
        data.rereadInstalled();
      }) : undefined,
    });
  });

  // A column's actions cover the search results or the filtered rows, else every skill.
  // A search of only spaces matches every row (the filter trims it): it is no search.
  const searching = query.trim() !== "";
  const scope = matrixScope(skills, shown, searching ? "search" : status.kind !== "all" || source !== "all" ? "filter" : null);
  const hover = useColumnHover();

  const failureOf = (s: InstalledSkill) => columns.map((app) => [app, data.failures[cellKey(s.id, app)]] as const).find(([, f]) => f);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="skills-installed">
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        <Select value={statusValue(status)} onChange={(e) => setStatus(parseStatus(e.target.value))} aria-label={t("common.all")}
          data-testid="skills-status-filter">
          <option value="all">{t("common.all")}</option>
          <option value="updates" disabled={updateIds.size === 0}>{t("skills.filter.updates")}</option>
          <option value="none">{t("skills.filter.none")}</option>
          {columns.map((a) => <option key={a} value={`app:${a}`}>{t("skills.filter.enabledIn", { app: APP_NAMES[a] })}</option>)}
        </Select>
        <Select value={source} onChange={(e) => setSource(e.target.value)} aria-label={t("skills.filter.source", { source: "" })}
          data-testid="skills-source-filter">
          <option value="all">{t("skills.filter.source", { source: t("common.all") })}</option>
          {/* The closed list shows the chosen option: each names itself as the source it filters by. */}
          {sources.map(([s, n]) => (
            <option key={s} value={s}>{t("skills.filter.source", { source: `${s === "local" ? t("skills.local") : s.slice(5)} (${n})` })}</option>
          ))}
        </Select>
        <label className="relative ml-auto flex min-w-72 max-w-[28rem] flex-1 items-center">
          <span className="pointer-events-none absolute left-2 text-fg-3"><IconSearch size={14} /></span>
          <input type="search" value={query} onChange={(e) => setQuery(e.target.value)} data-testid="skills-search"
            placeholder={t("skills.filter.search")} aria-label={t("skills.filter.search")}
            className="h-control w-full rounded-control border border-line bg-surface pl-7 pr-2 text-body text-fg-1" />
        </label>
      </div>
      {selected.size > 0 ? (
        <div className="flex flex-wrap items-center gap-2 border-b border-line bg-subtle px-4 py-2 text-body" data-testid="skills-selection-bar">
          <span className="font-medium">{t("skills.selection.count", { count: selected.size })}</span>
          <AppMenu label={t("skills.selection.enableIn")} testId="skills-bulk-enable" apps={columns} disabled={disabled} held={held}
            onPick={(a) => void bulkToggle(a, true, selectedSkills, true)} />
          <AppMenu label={t("skills.selection.turnOffIn")} testId="skills-bulk-disable" apps={columns} disabled={disabled} held={held}
            onPick={(a) => void bulkToggle(a, false, selectedSkills, true)} />
          <Button variant="outline" disabled={disabled} onClick={() => {
            if (held) return;
            const ids = selectedSkills.filter((s) => updateIds.has(s.id)).map((s) => s.id);
            if (ids.length === 0) toast.info(t("skills.selection.noUpdates"));
            else actions.update(ids);
          }}>{t("skills.selection.update")}</Button>
          <Button variant="outline" disabled={disabled} onClick={() => { if (!held) actions.uninstall(selectedSkills); }} data-testid="skills-bulk-uninstall">
            {t("skills.selection.uninstall")}
          </Button>
          <Button variant="ghost" onClick={() => setSelected(new Set())}>{t("skills.selection.cancel")}</Button>
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-auto">
        {shown.length === 0 ? (
          <div className="flex flex-col items-center gap-3 py-10 text-body text-fg-2" data-testid="skills-no-match">
            {searching ? (
              <>
                <span>{t("skills.filter.noMatch", { query: query.trim() })}</span>
                <div className="flex gap-2">
                  <Button variant="outline" onClick={() => setQuery("")}><IconClose size={14} />{t("skills.filter.clearSearch")}</Button>
                  <Button variant="outline" onClick={() => actions.searchDiscover(query.trim())}>{t("skills.filter.searchDiscover", { query: query.trim() })}</Button>
                </div>
              </>
            ) : (
              <>
                <span>{t("skills.filter.noFilterMatch")}</span>
                <Button variant="outline" onClick={() => { setStatus({ kind: "all" }); setSource("all"); }}>{t("skills.filter.clearFilters")}</Button>
              </>
            )}
          </div>
        ) : (
          <table className="w-full border-collapse text-body" data-testid="skills-table">
            <thead className="sticky top-0 z-10 bg-surface">
              <tr className="border-b border-line text-left text-caption text-fg-3">
                <th className="w-8 px-3 py-2">
                  <input type="checkbox" aria-label={t("skills.selection.selectAll")} checked={allShownSelected}
                    ref={(el) => { if (el) el.indeterminate = someShownSelected && !allShownSelected; }}
                    onChange={() => setSelected(toggleShownSelection(selected, shown.map((s) => s.id)))} />
                </th>
                <th className="px-2 py-2 font-medium">{t("skills.title")}</th>
                {columns.map((app) => {
                  const totals = columnTotals(scope.rows, (row) => (data.failures[cellKey(row.id, app)] ? "fail" : row.apps?.[app] ? "on" : "off"));
                  const only = status.kind === "app" && status.app === app;
                  return (
                    <th key={app} className={cx("px-1 py-2 text-center", hover.column === app && "bg-subtle")} data-testid={`skills-column-${app}`}>
                      <ColumnHeader app={app} enabled={skills.filter((s) => s.apps?.[app]).length} total={skills.length}
                        scope={totals} scopeKind={scope.kind} noun={t("skills.column.noun")}
                        highlighted={hover.column === app} hoverProps={hover.bind(app)}
                        help={APPS[app].explainsSkillFolders ? { title: APP_NAMES[app], text: t("skills.piColumn") } : undefined}
                        title={APPS[app].explainsSkillFolders ? t("skills.piColumn") : undefined}
                        onEnableRest={() => void bulkToggle(app, true, [...scope.rows], false)}
                        onDisableAll={() => void bulkToggle(app, false, [...scope.rows], false)}
                        extraAction={only ? { label: t("skills.filter.showAll"), run: () => setStatus({ kind: "all" }) }
                          : { label: t("skills.filter.showOnly", { app: APP_NAMES[app] }), run: () => setStatus({ kind: "app", app }) }} />
                    </th>
                  );
                })}
                <th className="w-10" />
              </tr>
            </thead>
            <tbody>
              {shown.map((s) => {
                const failure = failureOf(s);
                return (
                  <tr key={s.id} tabIndex={-1} ref={(el) => { if (el) rowRefs.current.set(s.id, el); else rowRefs.current.delete(s.id); }}
                    data-testid={`skill-row-${s.directory}`}
                    className={cx("border-b border-line align-top", highlight?.id === s.id && "bg-[var(--action-soft,transparent)] outline outline-1 outline-action")}>
                    <td className="px-3 py-2">
                      <input type="checkbox" aria-label={s.name} checked={selected.has(s.id)} onChange={() => {
                        const next = new Set(selected);
                        if (next.has(s.id)) next.delete(s.id);
                        else next.add(s.id);
                        setSelected(next);
                      }} />
                    </td>
                    <td className="min-w-0 px-2 py-2">
                      <div className="flex flex-wrap items-center gap-2">
                        <button type="button" className="font-medium text-fg-1 hover:underline"
                          onClick={() => void authApi.copyText(s.name).then(() => toast.success(t("skills.row.copied", { name: s.name })),
                            // A copy that did not happen says so: the click would otherwise seem to do nothing.
                            (e) => toast.error(t("common.copyFailed"), { details: rawErrorText(e) || undefined }))}>
                          {s.name}
                        </button>
                        {s.repoOwner && s.repoName ? (
                          <button type="button" className="text-caption text-fg-3 hover:underline"
                            onClick={() => {
                              const page = repoPage(s.repoOwner!, s.repoName!);
                              void settingsApi.openExternal(page).catch((e) => showOpenFailed("address", page, e));
                            }}>
                            {`${s.repoOwner}/${s.repoName}`}
                          </button>
                        ) : <span className="text-caption text-fg-3">{t("skills.local")}</span>}
                        {updateIds.has(s.id) ? (
                          <button type="button" disabled={disabled} onClick={() => { if (!held) actions.update([s.id]); }} data-testid={`skill-update-${s.directory}`}
                            className="rounded-full bg-[var(--action-bg)] px-2 text-caption text-action-fg">{t("skills.row.update")}</button>
                        ) : null}
                        {!enabledAnywhere(s) ? <span className="rounded-full bg-subtle px-2 text-caption text-fg-3">{t("skills.row.notEnabled")}</span> : null}
                      </div>
                      {failure ? (
                        <div className="mt-0.5 text-caption text-[var(--danger)]" data-testid="skill-cell-failure">
                          {t("skills.row.enableFailed", { app: APP_NAMES[failure[0]], error: failure[1]!.error })}{" "}
                          <button type="button" className="underline" onClick={actions.openStorage}>{t("skills.row.changeSyncMethod")}</button>
                        </div>
                      ) : s.description ? <div className="mt-0.5 line-clamp-2 text-caption text-fg-2">{s.description}</div> : null}
                    </td>
                    {columns.map((app) => {
                      const f = data.failures[cellKey(s.id, app)];
                      const on = !!s.apps?.[app];
                      return (
                        <td key={app} className={cx("px-1 py-2 text-center", hover.column === app && "bg-subtle")}>
                          <CellToggle app={app as AppId} label={s.name} testId={`skill-cell-${s.directory}-${app}`} disabled={disabled}
                            state={f ? "fail" : on ? "on" : "off"} title={f?.error} highlighted={hover.column === app} hoverProps={hover.bind(app as AppId)}
                            onToggle={() => void (!held && data.single(async () => {
                              await data.toggleCell(s, app, f ? f.desired : !on);
                              data.rereadInstalled();
                            }))} />
                        </td>
                      );
                    })}
                    <td className="px-1 py-1"><RowMenu skill={s} disabled={disabled} held={held} onUninstall={() => actions.uninstall([s])} /></td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}

