// The proxy setting's own commands, kept apart from the settings module: only the settings page
// and the client manager ask them, so the page loads them with the first of the two.
import { invoke } from "../transport";
import { errorText } from "../errorText";

export const globalProxyApi = {
  getUrl: () => invoke<string | null>("get_global_proxy_url"),
  async setUrl(url: string): Promise<void> {
    try {
      await invoke("set_global_proxy_url", { url });
    } catch (e) {
      // Re-raised as an error whose message is the text to show; an answer that says nothing
      // gives an empty one, so the view shows its own words rather than the error's name.
      throw new Error(errorText(e));
    }
  },
  testUrl: (url: string) => invoke<{ success: boolean; latencyMs?: number; error?: string }>("test_proxy_url", { url }),
  scanLocal: () => invoke<{ url: string }[]>("scan_local_proxies"),
  /** The proxy the program applies now (not the one stored): read again after every save. */
  getUpstreamStatus: () => invoke<{ enabled: boolean; proxyUrl: string | null }>("get_upstream_proxy_status"),
};
