// Switching an app to a managed group of the maker's service: one switch at a time (a second
// request while one runs is ignored), then every list the switch may have changed is refetched.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { APP_NAMES, type AppId, APPS } from "../../lib/apps";
import { rebuildTrayMenu, type Provider } from "../../lib/api/providers";
import { quvixApi } from "../../lib/api/quvix";
import { settingsApi } from "../../lib/api/settings";
import { errorText } from "../../lib/errorText";
import { quvixErrorText } from "../../quvix/quvixErrors";
import { SETTINGS_KEY } from "../../lib/useSettings";
import { groupIdOf, groupNameOf, groupSwitchRefusal } from "../../lib/providers/groups";
import { toast } from "../../components/toast";
import { queryKeys } from "../../lib/queryKeys";

interface GroupSwitchReply {
  group?: { name?: string } | null;
  requiresClientRestart?: boolean;
}

// The caches a group switch can change besides the app's own list.
const AFTER_SWITCH = [
  queryKeys.deployment.all, queryKeys.quvix.all, queryKeys.opencode.liveIds, queryKeys.openclaw.all, queryKeys.hermes.all, queryKeys.pi.all,
  queryKeys.mcode.all, queryKeys.kimi.all,
];
// After a switch that did not happen: what the card, the deployment and the account pages show
// is read again, so none of them keeps a state the refusal left untrue.
const AFTER_FAILURE = [queryKeys.deployment.all, queryKeys.quvix.all];

function refetch(client: QueryClient, keys: readonly (readonly unknown[])[]) {
  return Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
}

/**
 * With the Claude plug-in integration on, the plug-in follows a Claude switch; its failure is
 * reported on its own and does not undo the switch.
 */
export async function applyClaudePlugin(client: QueryClient, t: (key: string) => string, p: Provider) {
  try {
    const settings = await client.fetchQuery({ queryKey: SETTINGS_KEY, queryFn: settingsApi.get });
    if ((settings as { enableClaudePluginIntegration?: boolean }).enableClaudePluginIntegration) {
      await settingsApi.applyClaudePluginConfig(p.category === "official");
    }
  } catch (e) {
    toast.error(errorText(e) || t("notifications.syncClaudePluginFailed"), { durationMs: 4200 });
  }
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * One switch of `app` to the managed group `p` (which has a group id): the switch, the Claude
 * plug-in, the refetches and the toast. Every failure, a client that takes no group included,
 * reloads the lists the switch touches and says why.
 */
export async function switchToGroup(client: QueryClient, app: AppId, p: Provider, t: Translate, language: string): Promise<void> {
  const groupId = groupIdOf(p);
  if (groupId === null) return;
  try {
    const refusal = groupSwitchRefusal(app);
    if (refusal) {
      void refetch(client, [queryKeys.providers.ofApp(app), ...AFTER_FAILURE]);
      toast.error(t("notifications.switchFailedTitle"), {
        description: t("notifications.switchFailed", { error: t(refusal.key, refusal.params) }), details: refusal.raw, durationMs: 6000,
      });
      return;
    }
    const preference = (p.meta as { codexAutoPreference?: unknown } | undefined)?.codexAutoPreference;
    const reply = (await quvixApi.switchManagedGroup(app, groupId, typeof preference === "string" ? preference : undefined)) as GroupSwitchReply | null;
    if (APPS[app].installsPluginOnSwitch) {
      await applyClaudePlugin(client, t, p);
    }
    await refetch(client, [queryKeys.providers.ofApp(app), ...AFTER_SWITCH]);
    void rebuildTrayMenu();
    if (reply?.requiresClientRestart) toast.success(t("notifications.quvixClientConfigUpdated", { app: APP_NAMES[app] }));
    else toast.success(t("notifications.quvixGroupSwitchSuccess", { group: reply?.group?.name || groupNameOf(p) }));
  } catch (e) {
    void refetch(client, [queryKeys.providers.ofApp(app), ...AFTER_FAILURE]);
    // The service's own refusals (no sign-in, a move it could not confirm) in the page's words.
    const error = quvixErrorText(e, language, (k, v) => t(k, v));
    toast.error(t("notifications.switchFailedTitle"), {
      description: error ? t("notifications.switchFailed", { error }) : undefined, durationMs: 6000,
    });
  }
}

export function useGroupSwitch(app: AppId) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const running = useRef(false);
  const [busyId, setBusyId] = useState<string | null>(null);
  // Which run the flag belongs to: another app's cards are not held by a switch still running
  // for the app left, and that run's end does not clear the flag of one started since.
  const runToken = useRef(0);
  useEffect(() => {
    runToken.current += 1;
    running.current = false;
    setBusyId(null);
  }, [app]);

  const run = useCallback(async (p: Provider) => {
    if (running.current) return;
    if (groupIdOf(p) === null) {
      toast.error(t("notifications.quvixGroupMissing"));
      return;
    }
    running.current = true;
    const mine = ++runToken.current;
    setBusyId(p.id);
    try {
      await switchToGroup(client, app, p, t, i18n.language);
    } finally {
      if (runToken.current === mine) {
        running.current = false;
        setBusyId(null);
      }
    }
  }, [app, client, t, i18n]);

  return { run, busyId };
}
