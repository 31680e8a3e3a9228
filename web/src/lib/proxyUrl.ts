// The global proxy form: the stored address split into address, user name and password
// for editing, and the effective address built back from the three fields.

export interface ProxyFields {
  url: string;
  username: string;
  password: string;
}

export function splitProxyUrl(stored: string | null | undefined): ProxyFields {
  const text = stored ?? "";
  if (!text) return { url: "", username: "", password: "" };
  try {
    const u = new URL(text);
    const username = decodeURIComponent(u.username);
    const password = decodeURIComponent(u.password);
    if (!username && !password) return { url: text, username: "", password: "" };
    u.username = "";
    u.password = "";
    return { url: u.toString().replace(/\/$/, text.endsWith("/") ? "/" : ""), username, password };
  } catch {
    // Not an address the browser can parse: kept whole for the user to fix.
    return { url: text, username: "", password: "" };
  }
}

export function effectiveProxyUrl({ url, username, password }: ProxyFields): string {
  // The address goes out as typed; only the user name is trimmed.
  const address = url;
  if (!address) return "";
  const user = username.trim();
  if (!user) return address;
  try {
    const u = new URL(address);
    u.username = encodeURIComponent(user);
    if (password) u.password = encodeURIComponent(password);
    const built = u.toString();
    return address.endsWith("/") ? built : built.replace(/\/$/, "");
  } catch {
    const m = address.match(/^([A-Za-z][A-Za-z0-9+.-]*:\/\/)(.*)$/);
    if (!m) return address;
    const credentials = encodeURIComponent(user) + (password ? `:${encodeURIComponent(password)}` : "");
    return `${m[1]}${credentials}@${m[2]}`;
  }
}
