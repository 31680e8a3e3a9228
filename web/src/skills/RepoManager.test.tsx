// The repository manager's line per repository: a read failure is matched to its repository
// whatever the letter case the service answered with, as the Discover filter menu matches it.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { RepoManager } from "./RepoManager";
import type { DiscoverResult, SkillRepo } from "./logic";

async function lineOf(repo: SkillRepo, discover: DiscoverResult) {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const html = renderToStaticMarkup(
    <I18nextProvider i18n={inst}>
      <RepoManager open repos={[repo]} discover={discover} onClose={() => {}} onAdded={async () => ({ count: 0 })} onRemoved={() => {}} onToggle={() => {}} />
    </I18nextProvider>,
  );
  return /<div class="text-caption text-fg-3">([^<]*)<\/div>/.exec(html)?.[1];
}

const repo: SkillRepo = { owner: "Acme", name: "Kit", branch: "main", enabled: true };
const skill = { key: "k", name: "k", description: "", directory: "k", readmeUrl: null, repoOwner: "Acme", repoName: "Kit", repoBranch: "main" };

describe("a repository's line in the manager", () => {
  it.each([
    ["a failure in the same case", { skills: [], failures: [{ owner: "Acme", name: "Kit", error: "x" }] }, "main · Read failed"],
    ["a failure in another case", { skills: [], failures: [{ owner: "acme", name: "kit", error: "x" }] }, "main · Read failed"],
    ["another repository's failure", { skills: [skill], failures: [{ owner: "acme", name: "kits", error: "x" }] }, "main · 1 skill detected"],
  ] as const)("%s", async (_, discover, said) => {
    expect(await lineOf(repo, discover as unknown as DiscoverResult)).toBe(said);
  });
});
