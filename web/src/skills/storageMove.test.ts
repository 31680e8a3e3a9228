// A move of the skills' storage that left folders behind: the notice says how many, and the
// application's own words about each folder stay under Details instead of in the notice.
import { afterEach, describe, expect, it, vi } from "vitest";
import { toast } from "../components/toast";
import { announceStorageMove } from "./SkillDialogs";

const t = (key: string, o?: Record<string, unknown>) => `${key}${o ? JSON.stringify(o) : ""}`;
afterEach(() => vi.restoreAllMocks());

describe("announcing a storage move", () => {
  it("keeps the folders that failed under Details", () => {
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => undefined as never);
    announceStorageMove({ migratedCount: 3, errors: ["~/a: 权限不足", "~/b: 磁盘已满"] }, "~/.agents/skills", t);
    expect(warning).toHaveBeenCalledWith('skills.storage.movedErrors{"migrated":3,"errors":2}', { details: "~/a: 权限不足\n~/b: 磁盘已满" });
    expect(warning.mock.calls[0][1]).not.toHaveProperty("description");
  });

  it("names the new place when everything moved", () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => undefined as never);
    announceStorageMove({ migratedCount: 4, errors: [] }, "~/.agents/skills", t);
    expect(success).toHaveBeenCalledWith('skills.storage.moved{"count":4,"path":"~/.agents/skills"}');
  });
});
