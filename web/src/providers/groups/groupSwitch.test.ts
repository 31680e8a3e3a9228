// A managed group's switch that does not happen, whether the client takes no group or the
// service refuses it: the lists the switch touches are read again and the failure is told.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { setInvoker, CommandError } from "../../lib/transport";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";
import type { AppId } from "../../lib/apps";
import { switchToGroup } from "./useGroupSwitch";

const group = { id: "copilot-quvix-group-17", name: "Claude · 2x", meta: { providerType: "quvix_group" } };
const t = (key: string, o?: Record<string, unknown>) => (o ? `${key} ${JSON.stringify(o)}` : key);

let commands: string[] = [];
let restore: () => void;
beforeEach(() => {
  commands = [];
  restore = setInvoker(async (command) => {
    commands.push(command);
    if (command === "switch_quvix_managed_group") throw new CommandError(command, 400, "请先登录 Quvix 账号");
    return null;
  });
});
afterEach(() => {
  restore();
  vi.restoreAllMocks();
});

function loaded(app: AppId): QueryClient {
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  for (const key of [queryKeys.providers.ofApp(app), queryKeys.deployment.readiness, queryKeys.quvix.accountStatus]) client.setQueryData(key, {});
  return client;
}

describe("a group switch that does not happen", () => {
  it.each([
    ["a client that takes no group", "copilot", [], "copilot does not support Quvix groups"],
    ["a refusal of the service", "codex", ["switch_quvix_managed_group"], undefined],
  ] as const)("%s reloads the providers, the deployment and the account, and says it failed", async (_case, app, sent, details) => {
    const shown = vi.spyOn(toast, "error").mockImplementation(() => {});
    const client = loaded(app);
    await switchToGroup(client, app, group, t, "en");
    expect(commands).toEqual(sent);
    for (const key of [queryKeys.providers.ofApp(app), queryKeys.deployment.readiness, queryKeys.quvix.accountStatus]) {
      expect(client.getQueryState(key)?.isInvalidated, JSON.stringify(key)).toBe(true);
    }
    expect(shown).toHaveBeenCalledTimes(1);
    const [title, options] = shown.mock.calls[0] as [string, { details?: string; durationMs?: number }];
    expect(title).toBe("notifications.switchFailedTitle");
    expect(options.durationMs).toBe(6000);
    expect(options.details).toBe(details);
  });
});
