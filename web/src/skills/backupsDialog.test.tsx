// The restore dialog's list: a list that could not be read says so (with a retry), and only a
// list read empty says that there are no backups.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../i18n/locales/en";
import { BackupsDialog } from "./SkillDialogs";
import { SKILL_KEYS, type SkillsData } from "./useSkills";

async function render(state: { data: unknown } | { error: Error }): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  // The state as a finished read left it: no read starts again while the markup is drawn.
  const client = new QueryClient({ defaultOptions: { queries: { retryOnMount: false } } });
  const query = client.getQueryCache().build(client, { queryKey: SKILL_KEYS.backups });
  if ("data" in state) query.setState({ status: "success", data: state.data, dataUpdatedAt: Date.now() });
  else query.setState({ status: "error", error: state.error, errorUpdatedAt: Date.now(), fetchStatus: "idle" });
  const data = { targets: ["claude"], appNames: () => "Claude Code", busy: false } as unknown as SkillsData;
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}><BackupsDialog open data={data} onClose={() => {}} /></I18nextProvider>
    </QueryClientProvider>,
  );
}

describe("the restore dialog's list", () => {
  it("shows a failed read as a failure with its reason and a retry, not as no backups", async () => {
    const html = await render({ error: new Error("Permission denied (os error 13)") });
    expect(html).toContain('data-testid="skills-backups-failed"');
    expect(html).toContain("Permission denied");
    expect(html).toContain(">Retry</button>");
    expect(html).not.toContain("No Skills backups available to restore");
  });

  it("says there are no backups only when the list was read and is empty", async () => {
    const html = await render({ data: [] });
    expect(html).toContain("No Skills backups available to restore");
    expect(html).not.toContain("skills-backups-failed");
  });
});
