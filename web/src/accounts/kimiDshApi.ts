// The Kimi Code and DeepSeek Harness sign-in commands, and the Antigravity quota.
import { invoke } from "../lib/transport";
import type { DshLoginStart, KimiRegion, KimiSignInProgress, KimiSignInStart } from "./kimiDshFlows";
import { queryKeys } from "../lib/queryKeys";

export interface KimiAccountStatus {
  id: string;
  name: string;
  nickname: string | null;
  avatarUrl: string | null;
  primary: boolean;
  authenticated: boolean;
  region: KimiRegion;
  expiresAt: number | null;
  error: string | null;
}

export interface KimiAccountsStatus {
  accounts: KimiAccountStatus[];
  currentAccountId: string | null;
  primaryHidden: boolean;
}

export interface DshWallet {
  currency: string;
  balance: string;
}

export interface DshAccountStatus {
  signedIn: boolean;
  expired: boolean;
  issuer: string | null;
  profile: { id: string | null; name: string | null; contact: string | null; avatarUrl: string | null } | null;
  wallets: DshWallet[];
  bonusWallets: DshWallet[];
  usageUrl: string | null;
  topUpUrl: string | null;
  error: string | null;
}

export const kimiApi = {
  start: (region: KimiRegion, accountId: string | null) =>
    invoke<KimiSignInStart>("kimi_oauth_start", accountId ? { region, accountId } : { region }),
  poll: (flowId: string) => invoke<KimiSignInProgress>("kimi_oauth_poll", { flowId }),
  cancel: (flowId: string) => invoke<boolean>("kimi_oauth_cancel", { flowId }),
  status: () => invoke<KimiAccountsStatus>("kimi_oauth_status"),
  useAccount: (accountId: string) => invoke<null>("kimi_oauth_use_account", { accountId }),
  remove: (accountId: string) => invoke<null>("kimi_oauth_remove", { accountId }),
};

export const dshApi = {
  start: () => invoke<DshLoginStart>("dsh_account_login_start"),
  poll: (flowId: string) => invoke<boolean>("dsh_account_login_poll", { flowId }),
  cancel: (flowId: string) => invoke<null>("dsh_account_login_cancel", { flowId }),
  status: () => invoke<DshAccountStatus>("dsh_account_status"),
  signOut: () => invoke<null>("dsh_account_sign_out"),
};

export const kimiStatusKey = queryKeys.kimiStatus;
export const dshStatusKey = queryKeys.dshStatus;
