// What the Discover toolbar shows before anything is clicked.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { DiscoverView } from "./DiscoverView";
import type { SkillsData } from "./useSkills";

describe("the Discover toolbar", () => {
  it("reads search, Refresh repos, the source switch, the repository menu, Not installed only, then the targets", async () => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const data = { installed: { data: [] }, targets: ["claude", "codex"], busy: false } as unknown as SkillsData;
    const html = renderToStaticMarkup(
      <QueryClientProvider client={new QueryClient()}>
        <I18nextProvider i18n={inst}>
          <DiscoverView data={data} visible={["claude", "codex"]} ask={{ query: "", n: 0 }} onShowInstalled={() => {}}
            repoManagerOpen={false} setRepoManagerOpen={() => {}} />
        </I18nextProvider>
      </QueryClientProvider>,
    );
    const order = [...html.matchAll(/data-testid="(discover-search|discover-refresh|discover-source-repos|discover-source-directory|discover-repo-filter|discover-not-installed|skills-install-to)"/g)]
      .map((m) => m[1]);
    expect(order).toEqual(["discover-search", "discover-refresh", "discover-source-repos", "discover-source-directory", "discover-repo-filter",
      "discover-not-installed", "skills-install-to"]);
  });
});
