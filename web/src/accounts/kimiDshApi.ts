// What the Kimi Code and DeepSeek Harness sections read: their account statuses and the cache
// keys they are kept under. The commands are the page's own modules (kimiOauthApi, dshAccountApi).
import type { KimiRegion } from "./kimiDshFlows";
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

export const kimiStatusKey = queryKeys.kimiStatus;
export const dshStatusKey = queryKeys.dshStatus;
