// The group model picker reads the group list afresh when it opens: a save keeps only the
// models a group offers now, so a catalogue the view read minutes ago is not enough.
import { afterEach, describe, expect, it, vi } from "vitest";
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { quvixApi } from "../../lib/api/quvix";
import { GROUP_METADATA_KEY } from "./GroupExtras";
import { pickerGroupsQuery } from "./GroupModelPicker";

afterEach(() => vi.restoreAllMocks());

describe("the model picker's group list", () => {
  it("is asked again on opening, showing the fresh copy the view holds meanwhile", async () => {
    const asked = vi.spyOn(quvixApi, "listAccountGroups").mockResolvedValue([{ id: 17, name: "Opus", supportedModels: ["claude-opus-4-1"] }]);
    const client = new QueryClient();
    // The view read the catalogue a moment ago: a group that still offered a second model.
    client.setQueryData(GROUP_METADATA_KEY, [{ id: 17, name: "Opus", supportedModels: ["claude-opus-4-1", "claude-sonnet-4-5"] }]);
    const observer = new QueryObserver(client, pickerGroupsQuery);
    const seen: (string[] | undefined)[] = [];
    const stop = observer.subscribe((r) => seen.push(r.data?.[0]?.supportedModels ?? undefined));
    await vi.waitFor(() => expect(observer.getCurrentResult().isFetching).toBe(false));
    stop();
    expect(asked).toHaveBeenCalledTimes(1);
    expect(seen[0]).toEqual(["claude-opus-4-1", "claude-sonnet-4-5"]);
    expect(observer.getCurrentResult().data?.[0]?.supportedModels).toEqual(["claude-opus-4-1"]);
  });
});
