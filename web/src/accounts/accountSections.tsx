// The sections of the accounts centre, top to bottom. A vendor's section is one entry here:
// its scroll key, when it is shown, and how it is drawn with the centre's shared hooks.
import type { ReactNode } from "react";
import type { AppId } from "../lib/apps";
import type { ManagedAuthAccount } from "./managedAccounts";
import type { AccountUsers } from "./VendorAccountSection";
import { ChatGptSection } from "./ChatGptSection";
import { CopilotSection } from "./CopilotSection";
import { XaiSection } from "./XaiSection";
import { KimiSection } from "./KimiSection";
import { DshSection } from "./DshSection";
import { AgySection } from "./AgySection";
import { KimiRemoval } from "./KimiRemoval";
import { ClaudeSection } from "./claude/ClaudeSection";

export interface AccountSectionContext {
  hiddenApps: ReadonlySet<AppId>;
  macos: boolean;
  // The Apps page, for a sign-in whose tool is not installed.
  onOpenApps?: () => void;
  // The removal dialog of the centre, for one account of a vendor.
  onRemove: (vendor: string, account: ManagedAuthAccount) => void;
  // The same dialog for every account of a vendor.
  onRemoveAll: (vendor: string, accounts: ManagedAuthAccount[]) => void;
  // The providers using an account (for the rows' "Used by…").
  usersOf: (vendor: string, account: ManagedAuthAccount) => AccountUsers;
}

export interface AccountSection {
  // The scroll key the provider forms open the centre with.
  vendor: string;
  shown?: (ctx: AccountSectionContext) => boolean;
  render: (ctx: AccountSectionContext) => ReactNode;
}

const unified = (vendor: string, ctx: AccountSectionContext) => ({
  onRemove: (account: ManagedAuthAccount) => ctx.onRemove(vendor, account),
  onRemoveAll: (accounts: ManagedAuthAccount[]) => ctx.onRemoveAll(vendor, accounts),
  usersOf: (account: ManagedAuthAccount) => ctx.usersOf(vendor, account),
});

export const ACCOUNT_SECTIONS: AccountSection[] = [
  {
    vendor: "claude_official",
    render: (ctx) => (
      <ClaudeSection onRemove={(account) => ctx.onRemove("claude_official", account)}
        usersOf={(account) => ctx.usersOf("claude_official", account)} onOpenApps={ctx.onOpenApps} />
    ),
  },
  {
    vendor: "github_copilot",
    shown: (ctx) => !ctx.hiddenApps.has("copilot"),
    render: (ctx) => <CopilotSection {...unified("github_copilot", ctx)} />,
  },
  { vendor: "codex_oauth", render: (ctx) => <ChatGptSection {...unified("codex_oauth", ctx)} /> },
  { vendor: "xai_oauth", render: (ctx) => <XaiSection {...unified("xai_oauth", ctx)} /> },
  {
    vendor: "kimi_oauth",
    shown: (ctx) => !ctx.hiddenApps.has("kimi"),
    render: () => <KimiRemoval>{(onRemove) => <KimiSection onRemove={onRemove} />}</KimiRemoval>,
  },
  { vendor: "dsh_account", render: () => <DshSection /> },
  {
    vendor: "agy_oauth",
    shown: (ctx) => ctx.macos && !ctx.hiddenApps.has("agy"),
    render: (ctx) => <AgySection mac={ctx.macos} {...unified("agy_oauth", ctx)} />,
  },
];

/** The vendor whose section a request scrolls to: a known key, anything else xAI. */
export function scrollVendor(requested: string | null | undefined): string {
  const known = ["claude_official", "github_copilot", "codex_oauth", "xai_oauth", "kimi_oauth", "dsh_account", "agy_oauth"];
  return requested && known.includes(requested) ? requested : "xai_oauth";
}
