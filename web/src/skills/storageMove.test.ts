// A move of the skills' storage that left folders behind: the notice says how many and lists
// each folder with its reason in the page's language; the application's own words about each
// folder stay under Details.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";
import { toast } from "../components/toast";
import { announceStorageMove } from "./SkillDialogs";

const t = (key: string, o?: Record<string, unknown>) => `${key}${o ? JSON.stringify(o) : ""}`;
beforeAll(async () => {
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});
afterEach(() => vi.restoreAllMocks());

describe("announcing a storage move", () => {
  it("lists the folders that failed in the page's language, the application's words under Details", () => {
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => undefined as never);
    const raw = ["pdf: IO 错误: Permission denied (os error 13)", "docx: IO 错误: No space left on device (os error 28)"];
    announceStorageMove({ migratedCount: 3, errors: raw }, "~/.agents/skills", t);
    expect(warning).toHaveBeenCalledTimes(1);
    const [headline, options] = warning.mock.calls[0] as [string, { description: string; details: string }];
    expect(headline).toBe('skills.storage.movedErrors{"migrated":3,"errors":2}');
    expect(options.details).toBe(raw.join("\n"));
    expect(options.description.split("\n")).toEqual([
      `pdf: ${i18next.t("appErrors.kind.io", { cause: "Permission denied (os error 13)" })}`,
      `docx: ${i18next.t("appErrors.kind.io", { cause: "No space left on device (os error 28)" })}`,
    ]);
    expect(options.description).not.toContain("错误");
  });

  it("names the new place when everything moved", () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => undefined as never);
    announceStorageMove({ migratedCount: 4, errors: [] }, "~/.agents/skills", t);
    expect(success).toHaveBeenCalledWith('skills.storage.moved{"count":4,"path":"~/.agents/skills"}');
  });
});
