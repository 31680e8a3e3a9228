// Which card actions a provider offers.
import { ADDITIVE_APPS, type AppId } from "../apps";
import type { Provider } from "../api/providers";

// Apps whose providers are not reached through an endpoint the connectivity test can probe.
const NO_TEST_APPS: ReadonlySet<AppId> = new Set<AppId>(["mcode", "dsh", "kimi"]);
// Official sign-ins and the OpenCode OMO configurations have no endpoint of their own.
const NO_TEST_CATEGORIES: ReadonlySet<string> = new Set(["official", "omo", "omo-slim"]);

/** Whether the card shows the connectivity test button. */
export function canTestProvider(app: AppId, p: Pick<Provider, "category">): boolean {
  return !NO_TEST_APPS.has(app) && !NO_TEST_CATEGORIES.has(p.category ?? "");
}

/**
 * The delete confirmation's text: in an app whose file holds several providers the card's
 * entry leaves that file too (a backup of it is kept), and the text says so.
 */
export function deleteProviderMessageKey(app: AppId): "confirm.deleteProviderFromFileMessage" | "confirm.deleteProviderMessage" {
  return ADDITIVE_APPS.has(app) ? "confirm.deleteProviderFromFileMessage" : "confirm.deleteProviderMessage";
}
