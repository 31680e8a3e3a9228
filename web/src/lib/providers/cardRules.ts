// Which card actions a provider offers, and what its subtitle shows.
import { ADDITIVE_APPS, type AppId, appSet } from "../apps";
import type { Provider } from "../api/providers";
import { providerApiUrl } from "./order";

// Apps whose providers are not reached through an endpoint the connectivity test can probe.
const NO_TEST_APPS: ReadonlySet<AppId> = appSet((f) => f.noSpeedTest);
// Official sign-ins and the OpenCode OMO configurations have no endpoint of their own.
const NO_TEST_CATEGORIES: ReadonlySet<string> = new Set(["official", "omo", "omo-slim"]);

/** Whether the card shows the connectivity test button. */
export function canTestProvider(app: AppId, p: Pick<Provider, "category">): boolean {
  return !NO_TEST_APPS.has(app) && !NO_TEST_CATEGORIES.has(p.category ?? "");
}

/** An address the card may link to: only web pages open from a card, never a script or a local file. */
export function linkableWebUrl(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? text : null;
  } catch {
    return null;
  }
}

/**
 * The card's second line: the notes, else the web page, else the API address; an address opens
 * in the browser when clicked (when it is a web address), the notes and the empty fallback do not.
 */
export function providerSubtitle(p: Provider): { text: string; link: string | null } | null {
  if (p.category === "official") return null;
  if (p.notes?.trim()) return { text: p.notes.trim(), link: null };
  const website = p.websiteUrl?.trim();
  if (website) return { text: website, link: linkableWebUrl(website) };
  const api = providerApiUrl(p);
  if (api) return { text: api, link: linkableWebUrl(api) };
  return { text: "", link: null };
}

/**
 * The delete confirmation's text: in an app whose file holds several providers the card's
 * entry leaves that file too (a backup of it is kept), and the text says so.
 */
export function deleteProviderMessageKey(app: AppId): "confirm.deleteProviderFromFileMessage" | "confirm.deleteProviderMessage" {
  return ADDITIVE_APPS.has(app) ? "confirm.deleteProviderFromFileMessage" : "confirm.deleteProviderMessage";
}
