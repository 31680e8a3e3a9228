// The icon a provider link names by address. The page never loads that address itself: the
// backend downloads it under its own rules and answers a data URL or null, which is then
// redrawn as a custom icon like one the user picked. Any failure simply leaves no icon.
import type { DeepLinkRequest } from "./linkView";

export interface LinkIconDeps {
  fetchIcon: (url: string) => Promise<string | null>;
  normalise: (dataUrl: string) => Promise<string>;
}

export function linkIconUrl(request: DeepLinkRequest): string | null {
  const resource = request.resource ?? "provider";
  return resource === "provider" && typeof request.iconUrl === "string" && request.iconUrl ? request.iconUrl : null;
}

/** The custom icon for a provider link's `iconUrl`, or undefined when there is none or it fails. */
export async function loadLinkIcon(request: DeepLinkRequest, deps: LinkIconDeps): Promise<string | undefined> {
  const url = linkIconUrl(request);
  if (!url) return undefined;
  try {
    const dataUrl = await deps.fetchIcon(url);
    if (typeof dataUrl !== "string" || !dataUrl) return undefined;
    return await deps.normalise(dataUrl);
  } catch {
    return undefined;
  }
}

/** What a provider import sends: the fetched icon (else the link's own) and never the address. */
export function providerImportRequest(request: DeepLinkRequest, fetchedIcon: string | undefined): DeepLinkRequest {
  if (!("iconUrl" in request)) return request;
  const { iconUrl: _dropped, ...rest } = request;
  const icon = fetchedIcon ?? (typeof request.icon === "string" ? request.icon : undefined);
  return icon === undefined ? rest : { ...rest, icon };
}
