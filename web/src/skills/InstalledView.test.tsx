// What the installed matrix's column headers say before anything is clicked.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../i18n/locales/en";
import { InstalledView } from "./InstalledView";
import type { SkillsData } from "./useSkills";

describe("column headers", () => {
  it("Pi's header says that Pi counts a skill's folder as enabled; the others name nothing more", async () => {
    const inst = i18next.createInstance();
    await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
    const data = {
      installed: { data: [{ id: "local:pdf", name: "pdf", directory: "pdf", apps: { claude: true } }] },
      updates: { data: undefined, isFetching: false }, busy: false, failures: {},
    } as unknown as SkillsData;
    const html = renderToStaticMarkup(
      <I18nextProvider i18n={inst}>
        <InstalledView data={data} columns={["claude", "pi"]} highlight={null}
          actions={{ uninstall: () => {}, update: () => {}, openStorage: () => {}, searchDiscover: () => {} }} />
      </I18nextProvider>,
    );
    const header = (app: string) => new RegExp(`data-testid="skills-column-${app}"[\\s\\S]*?<button([^>]*)>`).exec(html)?.[1] ?? "";
    expect(header("pi")).toContain('title="Pi counts a Skill as enabled when its folder exists in ~/.pi/agent/skills"');
    expect(header("claude")).not.toContain("title=");
  });
});
