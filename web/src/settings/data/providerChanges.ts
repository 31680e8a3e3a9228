// What a download, restore or import tells about the clients it moved to another provider.
import type { CurrentProviderChange } from "../../lib/api/settings";
import { APP_NAMES, type AppId } from "../../lib/apps";

/** One line per client the replaced data left on another provider: which client now uses which provider. */
export function providerChangeLines(changes: readonly CurrentProviderChange[], t: (key: string, values: Record<string, string>) => string): string[] {
  return changes.map((c) => {
    const app = APP_NAMES[c.app as AppId] ?? c.app;
    const provider = c.providerName || c.providerId || "";
    const previous = c.previousProviderName || c.previousProviderId || "";
    if (!c.providerId) return t("dataSync.providerChange.none", { app, previous });
    if (!c.previousProviderId) return t("dataSync.providerChange.first", { app, provider });
    return t("dataSync.providerChange.now", { app, provider, previous });
  });
}
