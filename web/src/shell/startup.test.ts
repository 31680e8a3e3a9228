// The skills migration's start-up notice: what it says, and that the skill lists read before
// it finished are read again.
import { afterEach, describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { dismiss, toastsForTests } from "../components/toast";
import { queryKeys } from "../lib/queryKeys";
import { reportSkillsMigration } from "./startup";

// The toast list is shared by every test file of the run: none is left behind for the next.
afterEach(() => toastsForTests().forEach((t) => dismiss(t.id)));

describe("the skills migration notice", () => {
  it.each([
    ["skills brought over", { count: 2 }, "success", true],
    ["a failure", { error: "disk full" }, "error", false],
    ["nothing to move", { count: 0 }, null, false],
    ["no answer", null, null, false],
  ] as const)("%s", (_name, answer, toastKind, reread) => {
    const client = new QueryClient();
    client.setQueryData(queryKeys.skills.installed, []);
    const before = toastsForTests().length;
    reportSkillsMigration(answer, client);
    const shown = toastsForTests().slice(before);
    expect(shown.map((t) => t.kind)).toEqual(toastKind ? [toastKind] : []);
    expect(client.getQueryState(queryKeys.skills.installed)?.isInvalidated).toBe(reread);
  });
});
