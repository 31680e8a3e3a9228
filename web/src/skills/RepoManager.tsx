// The repository manager: add a repository by owner/name or GitHub address, turn one on or off,
// open it, remove it.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { skillsApi } from "../lib/api/skills";
import { settingsApi } from "../lib/api/settings";
import { toast } from "../components/toast";
import { showOpenFailed } from "../lib/openFailed";
import { SideSheet } from "../components/SideSheet";
import { useSingleFlight } from "../components/singleFlight";
import { Button } from "../components/ui";
import { IconExternal } from "../components/viewIcons";
import { IconTrash } from "../components/icons";
import { parseRepoUrl, repoFailureOf, repoPage, repoSkillCount, type DiscoverResult, type RepoRead, type SkillRepo } from "./logic";
import { useSkillErrors } from "./useSkills";

export function RepoManager({ open, repos, discover, onClose, onAdded, onRemoved, onToggle }: {
  open: boolean; repos: SkillRepo[]; discover: DiscoverResult | null; onClose: () => void;
  /** Reads the new repository's skills; resolves to how many were found. */
  onAdded: (repo: SkillRepo) => Promise<RepoRead>;
  onRemoved: (repo: SkillRepo) => void;
  onToggle: (repo: SkillRepo, enabled: boolean) => void;
}) {
  const { t } = useTranslation();
  const errors = useSkillErrors();
  const [url, setUrl] = useState("");
  const [branch, setBranch] = useState("");
  const [error, setError] = useState<string | null>(null);
  // Enter in the address field reaches `add` even while the button is disabled: one add at a time.
  const { busy: adding, single } = useSingleFlight();

  const add = () => single(undefined, async () => {
    const parsed = parseRepoUrl(url);
    if (!parsed) return setError(t("skills.repos.invalidUrl"));
    setError(null);
    const repo: SkillRepo = { ...parsed, branch: branch.trim() || "main", enabled: true };
    try {
      await skillsApi.addRepo(repo);
      const read = await onAdded(repo);
      // A repository that cannot be read is added, but says why rather than "0 skills".
      if (read.error !== undefined) toast.warning(t("skills.repos.addedUnread", { owner: repo.owner, name: repo.name, reason: errors.short(read.error) }));
      else toast.success(t("skills.repos.added", { owner: repo.owner, name: repo.name, count: read.count }));
      setUrl("");
      setBranch("");
    } catch (e) {
      // The service's refusals ("INVALID_REPO_REF") read in the page's words, with their hint.
      setError(errors.long(e) || t("skills.repos.addFailed"));
    }
  });
  const remove = async (repo: SkillRepo) => {
    try {
      await skillsApi.removeRepo(repo.owner, repo.name);
      toast.success(t("skills.repos.removed", { owner: repo.owner, name: repo.name }));
      onRemoved(repo);
    } catch (e) {
      toast.error(t("common.error"), { description: errors.long(e) });
    }
  };

  return (
    <SideSheet open={open} title={t("skills.repos.title")} onClose={onClose} width={480} testId="skills-repo-manager">
      <section className="space-y-2">
        <h3 className="font-medium text-fg-1">{t("skills.repos.addTitle")}</h3>
        <label className="block text-caption text-fg-2">{t("skills.repos.url")}
          <input value={url} onChange={(e) => setUrl(e.target.value)} placeholder={t("skills.repos.urlPlaceholder")} data-testid="skills-repo-url"
            onKeyDown={(e) => { if (e.key === "Enter") void add(); }}
            className="mt-1 h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1" />
        </label>
        <label className="block text-caption text-fg-2">{t("skills.repos.branch")}
          <input value={branch} onChange={(e) => setBranch(e.target.value)} placeholder="main" data-testid="skills-repo-branch"
            className="mt-1 h-control w-full rounded-control border border-line bg-surface px-2 text-body text-fg-1" />
        </label>
        <Button disabled={adding} onClick={() => void add()} data-testid="skills-repo-add">{t("skills.repos.add")}</Button>
        {error ? <p className="whitespace-pre-line text-caption text-[var(--danger)]" data-testid="skills-repo-error">{error}</p> : null}
      </section>
      <section className="mt-6">
        <h3 className="mb-2 font-medium text-fg-1">{repos.length ? t("skills.repos.list") : t("skills.repos.none")}</h3>
        <ul className="space-y-1" data-testid="skills-repo-list">
          {repos.map((r) => {
            const id = `${r.owner}/${r.name}`;
            // Matched as the filter menu does, letter case aside: GitHub's names ignore it.
            const failed = discover ? repoFailureOf(discover, r.owner, r.name) !== undefined : false;
            const state = !r.enabled ? t("skills.repos.turnedOff") : failed ? t("skills.repos.readFailed")
              : t("skills.repos.detected", { count: repoSkillCount(r, discover?.skills ?? []) });
            return (
              <li key={id} className="flex items-center gap-2 rounded-control border border-line px-2 py-1.5" data-testid={`skills-repo-${r.owner}-${r.name}`}>
                <input type="checkbox" checked={r.enabled} aria-label={id} onChange={() => onToggle(r, !r.enabled)} />
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium text-fg-1">{id}</div>
                  <div className="text-caption text-fg-3">{`${r.branch || "main"} · ${state}`}</div>
                </div>
                <Button variant="ghost" size="icon" aria-label={t("skills.repos.openGithub")} title={t("skills.repos.openGithub")}
                  data-testid={`skills-repo-open-${r.owner}-${r.name}`} onClick={() => {
                    const page = repoPage(r.owner, r.name);
                    void settingsApi.openExternal(page).catch((e) => showOpenFailed("address", page, e));
                  }}><IconExternal size={14} /></Button>
                <Button variant="ghost" size="icon" aria-label={t("skills.repos.remove")} title={t("skills.repos.remove")}
                  onClick={() => void remove(r)} data-testid={`skills-repo-remove-${r.owner}-${r.name}`}><IconTrash size={14} /></Button>
              </li>
            );
          })}
        </ul>
      </section>
    </SideSheet>
  );
}
