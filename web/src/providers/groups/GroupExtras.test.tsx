// The group catalogue as the provider view and the keys form read it from the cache.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { queryKeys } from "../../lib/queryKeys";
import { GROUP_METADATA_KEY, useGroupMetadata } from "./GroupExtras";

function Names() {
  const groups = useGroupMetadata();
  return <>{groups === undefined ? "none" : groups.map((g) => g.name).join(",")}</>;
}

function shown(connected: boolean, refreshFailed: boolean): string {
  const client = new QueryClient();
  client.setQueryData(queryKeys.quvix.accountStatus, { connected });
  client.setQueryData(GROUP_METADATA_KEY, [{ id: 1, name: "Claude Max" }]);
  if (refreshFailed) {
    // The last refresh failed after a good read: the query is in error and still holds its data.
    client.getQueryCache().find({ queryKey: GROUP_METADATA_KEY })!.setState({ status: "error", error: new Error("network error"), fetchStatus: "idle" });
  }
  return renderToStaticMarkup(<QueryClientProvider client={client}><Names /></QueryClientProvider>);
}

describe("the group catalogue", () => {
  it.each([
    ["is read while signed in", true, false, "Claude Max"],
    ["is kept through a failed refresh", true, true, "Claude Max"],
    ["is not used signed out", false, false, "none"],
  ])("%s", (_name, connected, failed, expected) => {
    expect(shown(connected, failed)).toBe(expected);
  });
});
