// The diagnostics and backups of the manager wait, like its other actions, while a task or an
// operation runs.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import en from "../../i18n/locales/en";
import { DiagnosticsSection } from "./SettingsTab";

async function render(busy: boolean): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
  const none = () => undefined;
  return renderToStaticMarkup(
    <I18nextProvider i18n={inst}>
      <DiagnosticsSection recovery={false} health={{ settingsBackupAvailable: true, provenanceBackupAvailable: true }} busy={busy}
        diagnostics={null} onCopy={none} onExport={none} onRestore={none} />
    </I18nextProvider>,
  );
}

describe("the diagnostics section", () => {
  const ids = ["cm-copy-diagnostics", "cm-export-diagnostics", "cm-restore-settings", "cm-restore-provenance"];
  it("disables every button while the manager is busy, and only then", async () => {
    const [busy, idle] = [await render(true), await render(false)];
    for (const id of ids) {
      const button = new RegExp(`<button[^>]*data-testid="${id}"[^>]*>`);
      expect(busy.match(button)?.[0], id).toContain(' disabled=""');
      expect(idle.match(button)?.[0], id).not.toContain(' disabled=""');
    }
  });
});
