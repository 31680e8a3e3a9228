// An opener that failed on the program's machine: the view's own sentence leads when it has one,
// and the folder to copy is there either way.
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18next from "i18next";
import en from "../i18n/locales/en";

type Shown = { title: string; description?: string; details?: string };
const shown: Shown[] = [];
vi.mock("../components/toast", () => ({
  toast: { error: (title: string, o: { description?: string; details?: string } = {}) => shown.push({ title, description: o.description, details: o.details }) },
}));
vi.mock("./api/accounts", () => ({ authApi: { copyText: () => Promise.resolve() } }));

const { showOpenFailed } = await import("./openFailed");

beforeEach(async () => {
  shown.length = 0;
  await i18next.init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });
});

describe("an open that failed", () => {
  const failure = new Error("xdg-open: no method available");
  it.each([
    ["without a headline of the view's own", undefined, en.common.openFailedFolder, "/home/ada/.quvix/backups"],
    ["with the view's headline", "Failed to open folder", "Failed to open folder", `${en.common.openFailedFolder}\n/home/ada/.quvix/backups`],
  ])("%s", (_name, headline, title, description) => {
    showOpenFailed("folder", "/home/ada/.quvix/backups", failure, headline);
    expect(shown).toEqual([{ title, description, details: "xdg-open: no method available" }]);
  });
});
