// The storage sheet's choice of place: the shared folder's warning is read before it is chosen.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { StorageSheet } from "./SkillDialogs";
import type { SkillsData } from "./useSkills";

async function render(location: "quvix" | "unified"): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const data = { installed: { data: [] }, appDir: { data: "/home/u/.quvix/skills" }, busy: false, busyLook: false } as unknown as SkillsData;
  return renderToStaticMarkup(
    <I18nextProvider i18n={inst}>
      <StorageSheet open data={data} location={location} method="auto" home="/home/u" onClose={() => {}} onSaveSetting={async () => true} />
    </I18nextProvider>,
  );
}

describe("the storage sheet", () => {
  it("warns about the shared folder under its option whichever place is chosen", async () => {
    for (const location of ["quvix", "unified"] as const) {
      const html = await render(location);
      expect(html).toContain("~/.agents/skills");
      expect(html).toContain("Codex, Gemini CLI, OpenCode and others read this folder directly, so the per-app switches no longer fully apply to them.");
    }
  });
});
