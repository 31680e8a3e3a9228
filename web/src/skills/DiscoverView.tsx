// The Discover view: skills offered by the user's repositories (cached locally, refetched once
// per run) and by the public skills directory, installed into the chosen target apps.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { APP_NAMES, type AppId } from "../lib/apps";
import { skillsApi } from "../lib/api/skills";
import { settingsApi } from "../lib/api/settings";
import { toast } from "../components/toast";
import { RawDetails } from "../components/ErrorNote";
import { rawErrorText } from "../lib/errorText";
import { showOpenFailed } from "../lib/openFailed";
import { Button, cx } from "../components/ui";
import { IconSearch } from "../components/icons";
import { usePopover } from "../lib/usePopover";
import {
  directoryQuery, directorySkill, discoverEmpty, discoverRowState, discoverStage, LatestRequest, mergeRepoResult, parseDiscoverCache, repoFailureOf, repoPage, repoSkillCount, shownInDiscover, SKILL_APPS, skillSource,
  toggleTarget, withDirectoryPage, withoutRepo, type DiscoverableSkill, type DiscoverResult, type InstalledSkill, type RepoRead, type SearchResult, type SkillApp, type SkillRepo,
} from "./logic";
import { RepoManager } from "./RepoManager";
import { SKILL_KEYS, useSkillErrors, type SkillsData } from "./useSkills";

const CACHE_KEY = "tandro-cache:skills.discoverable.v1";
const ROW = 56;
const OVERSCAN = 8;
const PAGE = 20;
let fetchedThisRun = false;

function readCache(): DiscoverResult | null {
  try {
    return parseDiscoverCache(localStorage.getItem(CACHE_KEY));
  } catch {
    return null;
  }
}
function writeCache(r: DiscoverResult): void {
  try {
    localStorage.setItem(CACHE_KEY, JSON.stringify(r));
  } catch {
    // The result stays in memory only.
  }
}

function TargetPicker({ data, visible }: { data: SkillsData; visible: AppId[] }) {
  const { t } = useTranslation();
  // A popover: a click elsewhere closes it, and so does Escape, which then does nothing more
  // (the view stays Discover).
  const [open, setOpen, root] = usePopover();
  const names = data.targets.map((a) => APP_NAMES[a]);
  const label = names.length <= 2 ? names.join(t("common.listSeparator")) : t("skills.discover.installToMore", { first: names[0], count: names.length - 1 });
  const apps: SkillApp[] = SKILL_APPS.filter((a) => visible.includes(a));
  return (
    <div ref={root} className="relative">
      <Button variant="outline" onClick={() => setOpen(!open)} data-testid="skills-install-to">{t("skills.discover.installTo", { apps: label })}</Button>
      {open ? (
        <div role="dialog" className="absolute right-0 top-full z-40 mt-1 w-72 rounded-panel border border-line bg-surface p-3 shadow-v7-lg">
          <div className="font-medium text-fg-1">{t("skills.discover.installToTitle")}</div>
          <p className="mb-2 text-caption text-fg-3">{t("skills.discover.installToHelp")}</p>
          {apps.map((a) => (
            <label key={a} className="flex items-center gap-2 py-0.5 text-body">
              <input type="checkbox" checked={data.targets.includes(a)} data-testid={`skills-target-${a}`} onChange={() => {
                const next = toggleTarget(data.targets, a);
                if (next) data.setTargets(next);
                else toast.info(t("skills.discover.lastTarget"));
              }} />
              {APP_NAMES[a]}
            </label>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// The repository filter: which repositories Discover reads, each switched on or off in place,
// with its branch and what reading it gave.
function RepoFilterMenu({ repos, discover, onToggle, onManage }: {
  repos: SkillRepo[]; discover: DiscoverResult | null; onToggle: (repo: SkillRepo, enabled: boolean) => Promise<void>; onManage: () => void;
}) {
  const { t } = useTranslation();
  const errors = useSkillErrors();
  const [open, setOpen] = useState(false);
  // A box shows its new state at once; the saved list catches up when it is read again.
  const [pending, setPending] = useState<Record<string, boolean>>({});
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (!root.current?.contains(e.target as Node)) setOpen(false); };
    // Escape closes the menu only; the view stays Discover.
    const esc = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); setOpen(false); } };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", esc);
    return () => { document.removeEventListener("mousedown", away); document.removeEventListener("keydown", esc); };
  }, [open]);
  const enabled = repos.filter((r) => r.enabled).length;
  const failures = new Map((discover?.failures ?? []).map((f) => [`${f.owner}/${f.name}`.toLowerCase(), f.error]));
  return (
    <div ref={root} className="relative">
      <Button variant="ghost" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="discover-repo-filter">
        {enabled === repos.length ? t("skills.discover.sourceAll") : t("skills.discover.sourceSome", { count: enabled, total: repos.length })}
      </Button>
      {open ? (
        <div role="menu" className="absolute right-0 top-full z-40 mt-1 w-80 rounded-panel border border-line bg-surface p-2 shadow-v7-lg"
          data-testid="discover-repo-menu">
          {repos.map((r) => {
            const id = `${r.owner}/${r.name}`;
            const failure = failures.get(id.toLowerCase());
            const on = pending[id] ?? r.enabled;
            const state = !on ? t("skills.discover.off") : failure !== undefined ? t("skills.discover.repoReadFailed")
              : String(repoSkillCount(r, discover?.skills ?? []));
            return (
              <label key={id} role="menuitemcheckbox" aria-checked={on}
                className="flex cursor-pointer items-center gap-2 rounded-control px-2 py-1 text-body hover:bg-subtle"
                data-testid={`discover-repo-option-${r.owner}-${r.name}`}>
                <input type="checkbox" checked={on} onChange={() => {
                  setPending((p) => ({ ...p, [id]: !on }));
                  void onToggle(r, !on).finally(() => setPending(({ [id]: _done, ...rest }) => rest));
                }} />
                <span className="min-w-0 flex-1 truncate text-fg-1">{id}</span>
                <span className="text-caption text-fg-3">{r.branch || "main"}</span>
                <span className={cx("text-caption", failure !== undefined && on ? "text-[var(--danger)]" : "text-fg-3")}
                  title={failure !== undefined && on ? errors.short(failure) : undefined}>{state}</span>
              </label>
            );
          })}
          <div className="mt-1 border-t border-line pt-1">
            <Button variant="ghost" size="sm" className="w-full justify-start" data-testid="discover-manage-repos"
              onClick={() => { setOpen(false); onManage(); }}>{t("skills.discover.addOrManage")}</Button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function DiscoverView({ data, visible, ask, onShowInstalled, repoManagerOpen, setRepoManagerOpen, refreshSignal = 0 }: {
  data: SkillsData; visible: AppId[]; onShowInstalled: (id: string) => void;
  /** A search text sent by the Installed view; each sending (a new `n`) puts it in the field. */
  ask: { query: string; n: number };
  repoManagerOpen: boolean; setRepoManagerOpen: (v: boolean) => void;
  /** Changes after an import: the list is fetched again. */
  refreshSignal?: number;
}) {
  const { t, i18n } = useTranslation();
  const errors = useSkillErrors();
  const repos = useQuery({ queryKey: SKILL_KEYS.repos, queryFn: skillsApi.getRepos });
  const [result, setResult] = useState<DiscoverResult | null>(() => readCache());
  const [loadError, setLoadError] = useState<string | null>(null);
  // The application's own words behind the shown text, for Details.
  const [loadErrorRaw, setLoadErrorRaw] = useState("");
  const [loading, setLoading] = useState(false);
  // Counts the in-place updates of single repositories: a full read started before one of them
  // would bring back what that update replaced.
  const partialUpdates = useRef(0);
  const gate = useRef(new LatestRequest());
  const [source, setSource] = useState<"repos" | "directory">("repos");
  const [query, setQuery] = useState(ask.query);
  // The view lives as long as the panel: a text sent from Installed changes the search only,
  // and the source, filters, directory results and rows' install states stay.
  const seenAsk = useRef(ask.n);
  useEffect(() => {
    if (seenAsk.current === ask.n) return;
    seenAsk.current = ask.n;
    setQuery(ask.query);
  }, [ask]);
  const [notInstalledOnly, setNotInstalledOnly] = useState(false);
  const [rowState, setRowState] = useState<Record<string, { running?: boolean; error?: string }>>({});
  const installed = useMemo<InstalledSkill[]>(() => data.installed.data ?? [], [data.installed.data]);

  const fetchAll = useCallback(async (force: boolean) => {
    const started = partialUpdates.current;
    setLoading(true);
    try {
      const r = await skillsApi.discover(force);
      setLoadError(null);
      // A repository added or removed meanwhile already updated the list: keep that.
      if (partialUpdates.current === started) {
        setResult(r);
        writeCache(r);
      }
    } catch (e) {
      setLoadError(errors.long(e));
      setLoadErrorRaw(rawErrorText(e));
    } finally {
      setLoading(false);
    }
  }, [errors]);

  useEffect(() => {
    if (fetchedThisRun) return;
    fetchedThisRun = true;
    void fetchAll(false);
  }, [fetchAll]);
  const seenSignal = useRef(refreshSignal);
  useEffect(() => {
    if (seenSignal.current === refreshSignal) return;
    seenSignal.current = refreshSignal;
    void fetchAll(false);
  }, [refreshSignal, fetchAll]);
  useEffect(() => {
    if (repos.data && repos.data.length === 0) setSource("directory");
  }, [repos.data]);

  const applyPartial = (next: (r: DiscoverResult | null) => DiscoverResult) => {
    partialUpdates.current += 1;
    setResult((r) => {
      const v = next(r);
      writeCache(v);
      return v;
    });
  };
  /** Reads one repository afresh: how many skills it has, or why it could not be read. */
  const readRepo = async (repo: SkillRepo): Promise<RepoRead> => {
    const key = `${repo.owner}/${repo.name}`;
    const ticket = gate.current.begin(key);
    try {
      const fresh = await skillsApi.discoverRepo(repo.owner, repo.name);
      if (gate.current.isLatest(key, ticket)) applyPartial((r) => mergeRepoResult(r, repo.owner, repo.name, fresh));
      const failure = repoFailureOf(fresh, repo.owner, repo.name);
      return failure ? { count: 0, error: failure.error } : { count: fresh.skills.length };
    } catch (e) {
      if (gate.current.isLatest(key, ticket)) void fetchAll(false);
      return { count: 0, error: e };
    }
  };
  /** Takes a switched-off repository out of the list; a read of it still running is superseded,
   *  so its late answer cannot put the repository back. A removed one is read again instead
   *  (`readRepo`): the service answers nothing for a repository it no longer lists, and that
   *  newest read supersedes a running one the same way. */
  const dropRepo = (repo: SkillRepo) => {
    gate.current.begin(`${repo.owner}/${repo.name}`);
    applyPartial((r) => withoutRepo(r, repo.owner, repo.name));
  };
  const refreshRepos = () => void data.client.invalidateQueries({ queryKey: SKILL_KEYS.repos });

  const toggleRepo = async (repo: SkillRepo, enabled: boolean) => {
    try {
      await skillsApi.addRepo({ ...repo, enabled });
      await data.client.invalidateQueries({ queryKey: SKILL_KEYS.repos });
      if (enabled) await readRepo(repo);
      else dropRepo(repo);
    } catch (e) {
      toast.error(t("common.error"), { description: errors.long(e) });
    }
  };

  const install = (skill: DiscoverableSkill) => data.single(async () => {
    setRowState((s) => ({ ...s, [skill.key]: { running: true } }));
    try {
      const done = await skillsApi.install(skill, data.targets[0]);
      data.setInstalled((list) => [...list.filter((s) => s.id !== done.id), done]);
      const failed = await data.enableOtherTargets([done]);
      setRowState((s) => ({ ...s, [skill.key]: {} }));
      toast.success(t("skills.discover.installedToast", { name: done.name, apps: data.appNames(data.targets) }));
      if (failed.length) toast.warning(t("skills.zip.enableFailed", { apps: data.appNames(failed) }));
      data.refreshAfterChange();
    } catch (e) {
      setRowState((s) => ({ ...s, [skill.key]: { error: errors.long(e) } }));
    }
  });

  const enabledRepos = (repos.data ?? []).filter((r) => r.enabled);
  const skills = useMemo(() => (result?.skills ?? []).filter((s) => shownInDiscover(s, installed, notInstalledOnly, query)),
    [result, installed, notInstalledOnly, query]);
  const failures = result?.failures ?? [];
  // Each repository with its reason ("Could not resolve host"), not only its name.
  const failureList = failures.map((f) =>
    t("skills.updates.repoReason", { repo: `${f.owner}/${f.name}`, reason: errors.short(f.error) })).join(t("common.listSeparator"));
  // What the program said of each repository, under Details.
  const failureDetails = failures.map((f) => `${f.owner}/${f.name}: ${rawErrorText(f.error)}`).join("\n");

  // Directory search: pages of 20, at least 2 characters, started with Enter.
  const [dirQuery, setDirQuery] = useState<string | null>(null);
  const [dirItems, setDirItems] = useState<SearchResult["skills"]>([]);
  const [dirTotal, setDirTotal] = useState(0);
  const [dirOffset, setDirOffset] = useState(0);
  const dirPage = useQuery({
    queryKey: ["skills", "directory", dirQuery, dirOffset],
    queryFn: () => skillsApi.searchDirectory(dirQuery!, PAGE, dirOffset),
    enabled: dirQuery !== null, staleTime: 5 * 60_000, retry: false,
  });
  useEffect(() => {
    if (!dirPage.data) return;
    setDirTotal(dirPage.data.totalCount);
    setDirItems((items) => withDirectoryPage(items, dirOffset, dirPage.data!.skills));
  }, [dirPage.data, dirOffset]);
  const startSearch = () => {
    const q = directoryQuery(query);
    if (q === null) return;
    // The same search again asks for the same cached first page: no new answer would come to
    // fill an emptied list, so that page is shown again (and asked afresh once it is stale).
    if (q === dirQuery && dirOffset === 0) {
      if (dirPage.data) {
        setDirItems(dirPage.data.skills);
        setDirTotal(dirPage.data.totalCount);
      }
      if (!dirPage.data || dirPage.isStale) void dirPage.refetch();
      return;
    }
    setDirItems([]);
    setDirOffset(0);
    setDirQuery(q);
  };

  // Virtualised repository list. Its height is measured when it appears and whenever it changes
  // (a taller window, the view shown again): rows are drawn for the whole box, not only for as
  // much of it as a guess covered before the first scroll.
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  useLayoutEffect(() => {
    if (!scroller) return;
    const measure = () => setScroll({ top: scroller.scrollTop, height: scroller.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [scroller]);
  const first = Math.max(0, Math.floor(scroll.top / ROW) - OVERSCAN);
  const last = Math.min(skills.length, Math.ceil((scroll.top + scroll.height) / ROW) + OVERSCAN);

  /** A row; a directory result names its install count beside the name, and below it the directory it came from and its repository. */
  const row = (s: DiscoverableSkill, installs?: number) => {
    const state = discoverRowState(s, installed);
    const rs = rowState[s.key] ?? {};
    const fromDirectory = installs !== undefined;
    return (
      <div key={s.key} className="flex h-[56px] items-center gap-3 border-b border-line px-4" data-testid={`discover-row-${s.directory}`}>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate font-medium text-fg-1">{s.name}</span>
            {fromDirectory ? (
              <span className="text-caption text-fg-3" title={t("skills.discover.installs", { count: installs })} data-testid="discover-installs">
                {new Intl.NumberFormat(i18n.language, { notation: "compact" }).format(installs)}
              </span>
            ) : <span className="truncate text-caption text-fg-3">{`${s.repoOwner}/${s.repoName}`}</span>}
          </div>
          <div className={cx("truncate text-caption", rs.error ? "text-[var(--danger)]" : "text-fg-2")} title={rs.error}>
            {/* The whole long text, its hint too, on the row's one line; the tooltip keeps its lines. */}
            {rs.error ? t("skills.discover.installFailedRow", { reason: rs.error.replace(/\s*\n\s*/g, " ").trim() })
              : fromDirectory ? `${t("skills.discover.directoryName")} · ${s.repoOwner}/${s.repoName}` : s.description}
          </div>
        </div>
        <Button variant="ghost" size="sm" data-testid={`discover-docs-${s.directory}`} onClick={() => {
          const docs = s.readmeUrl || repoPage(s.repoOwner, s.repoName);
          void settingsApi.openExternal(docs).catch((e) => showOpenFailed("address", docs, e));
        }}>
          {t("skills.discover.docs")}
        </Button>
        {state.kind === "installed" ? (
          <Button variant="ghost" onClick={() => onShowInstalled(state.skill.id)} data-testid="discover-installed">{t("skills.discover.installed")}</Button>
        ) : state.kind === "conflict" ? (
          <button type="button" className="max-w-56 truncate text-caption text-fg-3 underline" onClick={() => onShowInstalled(state.skill.id)}>
            {t("skills.discover.folderUsed", { name: state.skill.name,
              source: skillSource(state.skill) === "local" ? t("skills.local") : skillSource(state.skill).replace(/^repo:/, "") })}
          </button>
        ) : (
          <Button disabled={!s.repoOwner || data.busy} onClick={() => void install(s)} data-testid={`discover-install-${s.directory}`}>
            {rs.running ? t("skills.discover.installing") : rs.error ? t("skills.discover.retry") : t("skills.discover.install")}
          </Button>
        )}
      </div>
    );
  };

  const reposBody = () => {
    const stage = discoverStage(result, loadError);
    if (stage === "failed") {
      return (
        <div className="flex flex-col items-center gap-2 py-10 text-body" data-testid="discover-error">
          <span className="font-medium text-fg-1">{t("skills.discover.readFailed")}</span>
          <span className="whitespace-pre-line text-caption text-fg-3">{loadError}</span>
          {loadErrorRaw && loadErrorRaw !== loadError ? <RawDetails text={loadErrorRaw} headline={loadError ?? undefined} testId="discover-error-details" /> : null}
          <div className="flex gap-2"><Button variant="outline" onClick={() => void fetchAll(true)}>{t("skills.discover.retry")}</Button>
            <Button variant="outline" onClick={() => setRepoManagerOpen(true)}>{t("skills.manageRepos")}</Button></div>
        </div>
      );
    }
    if (stage === "loading" || !result) return <div className="p-6 text-body text-fg-3">{t("common.loading")}</div>;
    if (result.skills.length === 0) {
      return (
        <div className="flex flex-col items-center gap-2 py-10 text-body" data-testid="discover-none">
          <span className="font-medium text-fg-1">{failures.length ? t("skills.discover.readFailed") : t("skills.discover.noneRead")}</span>
          <span className="max-w-2xl px-4 text-center text-caption text-fg-3">{failures.length ? t("skills.discover.readFailedCount", { count: failures.length, repos: failureList })
            : t("skills.discover.noneReadText", { count: enabledRepos.length })}</span>
          {failures.length ? <RawDetails text={failureDetails} testId="discover-failure-details" /> : null}
          <div className="flex gap-2"><Button variant="outline" onClick={() => void fetchAll(true)}>{t("skills.discover.retry")}</Button>
            <Button variant="outline" onClick={() => setRepoManagerOpen(true)}>{t("skills.manageRepos")}</Button></div>
        </div>
      );
    }
    if (skills.length === 0) {
      const empty = discoverEmpty(notInstalledOnly, query);
      return empty.kind === "allInstalled" ? (
        <div className="flex flex-col items-center gap-2 py-10 text-body"><span>{t("skills.discover.allInstalled")}</span>
          <Button variant="outline" onClick={() => setNotInstalledOnly(false)}>{t("skills.discover.showAll")}</Button></div>
      ) : (
        <div className="flex flex-col items-center gap-2 py-10 text-body" data-testid="discover-no-match"><span>{t("skills.discover.noMatch", { query: empty.query })}</span>
          <Button variant="outline" onClick={() => setQuery("")}>{t("skills.discover.clearSearch")}</Button></div>
      );
    }
    return (
      <>
        {failures.length ? (
          <div className="flex items-center gap-2 border-b border-line bg-subtle px-4 py-2 text-caption" data-testid="discover-partial">
            <span className="flex-1">
              {`${t("skills.discover.readFailedCount", { count: failures.length, repos: failureList })} ${t("skills.discover.incomplete")}`}
              <RawDetails text={failureDetails} testId="discover-failure-details" />
            </span>
            <Button variant="ghost" size="sm" onClick={() => void fetchAll(true)}>{t("skills.discover.retry")}</Button>
          </div>
        ) : null}
        <div ref={setScroller} className="min-h-0 flex-1 overflow-auto" data-testid="discover-list"
          onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}>
          <div style={{ height: skills.length * ROW, position: "relative" }}>
            <div style={{ position: "absolute", top: first * ROW, left: 0, right: 0 }}>{skills.slice(first, last).map((s) => row(s))}</div>
          </div>
        </div>
      </>
    );
  };

  // Retry clears the list and searches again from the first page, also when a later page failed.
  const retryDirectory = () => {
    setDirItems([]);
    if (dirOffset !== 0) setDirOffset(0);
    else void dirPage.refetch();
  };
  const directoryBody = () => {
    if (dirQuery === null) return <div className="p-6 text-body text-fg-3">{`${t("skills.discover.typeToSearch")} ${t("skills.discover.directoryName")}`}</div>;
    if (dirPage.isError && !dirPage.isFetching) {
      return (
        <div className="flex flex-col items-center gap-2 py-10 text-body" data-testid="directory-error">
          <span className="whitespace-pre-line text-caption text-fg-3">{errors.long(dirPage.error)}</span>
          {errors.long(dirPage.error) !== rawErrorText(dirPage.error) ? <RawDetails text={rawErrorText(dirPage.error)} testId="directory-failure-details" /> : null}
          <Button variant="outline" onClick={retryDirectory}>{t("skills.discover.retry")}</Button>
        </div>
      );
    }
    if (!dirPage.isFetching && dirItems.length === 0) {
      return <div className="p-6 text-body text-fg-2">{`${t("skills.discover.nothingFound")} ${t("skills.discover.directoryName")} ${t("skills.discover.nothingFoundFor", { query: dirQuery })}`}</div>;
    }
    return (
      <div className="min-h-0 flex-1 overflow-auto">
        {dirItems.map((s) => row(directorySkill(s), s.installs))}
        {dirItems.length < dirTotal ? (
          <div className="flex justify-center p-3"><Button variant="outline" disabled={dirPage.isFetching} onClick={() => setDirOffset(dirItems.length)}>
            {t("skills.discover.loadMore")}</Button></div>
        ) : null}
        <div className="p-3 text-center text-caption text-fg-3">{`${t("skills.discover.credit")} ${t("skills.discover.directoryName")}`}</div>
      </div>
    );
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="skills-discover">
      <div className="flex flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        <label className="relative flex min-w-72 max-w-[28rem] flex-1 items-center">
          <span className="pointer-events-none absolute left-2 text-fg-3"><IconSearch size={14} /></span>
          <input type="search" value={query} onChange={(e) => setQuery(e.target.value)} data-testid="discover-search"
            onKeyDown={(e) => { if (e.key === "Enter" && source === "directory") startSearch(); }}
            placeholder={source === "repos" ? t("skills.discover.searchRepos") : t("skills.discover.searchDirectory")}
            className="h-control w-full rounded-control border border-line bg-surface pl-7 pr-2 text-body text-fg-1" />
        </label>
        {source === "repos" ? (
          <Button variant="ghost" disabled={loading} onClick={() => { void fetchAll(true); refreshRepos(); }} data-testid="discover-refresh">
            {t("skills.discover.refreshRepos")}
          </Button>
        ) : null}
        <div role="radiogroup" className="inline-flex rounded-control bg-subtle p-0.5">
          {(["repos", "directory"] as const).map((v) => (
            <button key={v} type="button" role="radio" aria-checked={source === v} onClick={() => setSource(v)} data-testid={`discover-source-${v}`}
              className={cx("h-control-sm rounded-sm px-3 text-caption", source === v ? "bg-surface font-medium text-action-text shadow-v7-sm" : "text-fg-2")}>
              {v === "repos" ? t("skills.discover.sourceRepos", { count: enabledRepos.length }) : t("skills.discover.directoryName")}
            </button>
          ))}
        </div>
        {source === "repos" ? (
          <>
            <RepoFilterMenu repos={repos.data ?? []} discover={result} onToggle={toggleRepo}
              onManage={() => setRepoManagerOpen(true)} />
            <label className="flex items-center gap-1 text-body">
              <input type="checkbox" checked={notInstalledOnly} onChange={(e) => setNotInstalledOnly(e.target.checked)} data-testid="discover-not-installed" />
              {t("skills.discover.notInstalledOnly")}
            </label>
          </>
        ) : null}
        <div className="ml-auto"><TargetPicker data={data} visible={visible} /></div>
      </div>
      {source === "repos" ? reposBody() : directoryBody()}
      <RepoManager open={repoManagerOpen} repos={repos.data ?? []} discover={result} onClose={() => setRepoManagerOpen(false)}
        onAdded={async (repo) => { refreshRepos(); return readRepo(repo); }}
        onRemoved={(repo) => { refreshRepos(); void readRepo(repo); }}
        onToggle={(repo, enabled) => void toggleRepo(repo, enabled)} />
      {loading && result ? <div className="border-t border-line px-4 py-1 text-caption text-fg-3">{t("common.loading")}</div> : null}
    </div>
  );
}
