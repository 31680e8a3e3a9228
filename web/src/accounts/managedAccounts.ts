// The records the unified sign-in commands answer for one vendor, and their queries.
import { authApi, type AuthProvider } from "../lib/api/accounts";
import { queryKeys } from "../lib/queryKeys";

export interface ManagedAuthAccount {
  id: string;
  provider: string;
  login: string;
  avatar_url: string | null;
  authenticated_at: number;
  is_default: boolean;
  github_domain: string;
  reauth_required: boolean;
  requires_reauth: boolean;
}

export interface ManagedAuthStatus {
  provider: string;
  authenticated: boolean;
  default_account_id: string | null;
  migration_error: string | null;
  accounts: ManagedAuthAccount[];
}

export const managedStatusKey = (provider: AuthProvider) => queryKeys.managedAuthStatus(provider);

/** The status query of a vendor: fresh for 30 s; xAI's is refetched every 15 s. */
export function managedStatusQuery(provider: AuthProvider) {
  return {
    queryKey: managedStatusKey(provider),
    queryFn: () => authApi.getStatus(provider) as Promise<ManagedAuthStatus>,
    staleTime: 30_000,
    refetchInterval: provider === "xai_oauth" ? 15_000 : (false as const),
  };
}

/** An account that must sign in again is never a default and never offered for one. */
export function needsSignIn(account: ManagedAuthAccount): boolean {
  return account.reauth_required || account.requires_reauth;
}

/**
 * The Enterprise domain as the sign-in sends it: trimmed, without "http://" or "https://" in
 * front and "/" behind; null when nothing is left (the chooser then refuses to continue).
 */
export function enterpriseDomainInput(text: string): string | null {
  const domain = text.trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "");
  return domain ? domain : null;
}
