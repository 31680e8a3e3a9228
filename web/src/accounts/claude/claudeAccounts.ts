// The Claude rows' facts apart from their markup: the detail line (sign-in needed, maybe
// expired, added on, expiring within a week), which providers stop or move when an account is
// deleted, and one sign-in with its pasted code or address.
import { rawErrorText } from "../../lib/errorText";
import { queryOptions } from "@tanstack/react-query";
import { authApi } from "../../lib/api/accounts";
import { SignInFlow, type DeviceCodeReply, type SignInState } from "../signInFlow";
import { needsSignIn, type ManagedAuthAccount } from "../managedAccounts";

export interface ClaudeManagedAccount extends ManagedAuthAccount {
  login_expires_at?: number;
  plan?: string;
  rate_limit_tier?: string;
}

const DAY_MS = 24 * 60 * 60 * 1000;
/** An expiry this close is shown on the row. */
export const EXPIRY_NOTE_WITHIN_MS = 7 * DAY_MS;

export type ClaudeDetail =
  | { key: "reauthNote" }
  | { key: "loginMaybeExpired" }
  | { key: "added"; date: Date }
  | { key: "loginExpiresOn"; date: Date };

export function claudeAccountDetails(account: ClaudeManagedAccount, nowMs: number): ClaudeDetail[] {
  if (needsSignIn(account)) return [{ key: "reauthNote" }];
  const expiry = account.login_expires_at;
  if (expiry !== undefined && expiry <= nowMs) return [{ key: "loginMaybeExpired" }];
  const out: ClaudeDetail[] = [];
  out.push({ key: "added", date: new Date(account.authenticated_at * 1000) });
  if (expiry !== undefined && expiry - nowMs <= EXPIRY_NOTE_WITHIN_MS) out.push({ key: "loginExpiresOn", date: new Date(expiry) });
  return out;
}

/** "Sign in again" is offered only for accounts whose sign-in has run out. */
export function claudeOffersReauth(account: ClaudeManagedAccount, nowMs: number): boolean {
  return needsSignIn(account) || (account.login_expires_at !== undefined && account.login_expires_at <= nowMs);
}

export type ClaudeSignInState = SignInState & { paste?: "sending" | "sent" | { error: string } };

export interface ClaudeSignInApi {
  start: (method: "device_code" | "copy_link") => Promise<DeviceCodeReply>;
  poll: (flowId: string) => Promise<unknown>;
  // Tells Claude Code's sign-in that it is given up: left, superseded, failed or expired.
  cancel: (flowId: string) => unknown;
  submitPaste: (flowId: string, pasted: string) => Promise<unknown>;
  // What a started sign-in does with its link before the first poll: opened, or copied when
  // the browser is not to be opened (Claude Code then only prints it).
  announce?: (reply: DeviceCodeReply, openBrowser: boolean) => void;
}

/**
 * One Claude sign-in: the link Claude Code printed, polled until the account is stored, and
 * the code or final address the user pastes when the browser did not come back.
 */
export class ClaudeSignIn {
  private flow: SignInFlow;
  private reply: DeviceCodeReply | null = null;
  private state: ClaudeSignInState = { kind: "idle" };

  constructor(private readonly api: ClaudeSignInApi, private readonly onChange: (state: ClaudeSignInState) => void,
    now?: () => number) {
    this.flow = new SignInFlow({
      start: () => this.api.start(this.method),
      // Only the attempt in force: a reply that came after leaving or a newer start is given up unseen.
      announce: (reply) => {
        this.reply = reply;
        this.api.announce?.(reply, this.method === "device_code");
      },
      poll: (code) => this.api.poll(code),
      cancel: (code) => this.api.cancel(code),
      onChange: (state) => this.set(state),
      now,
    });
  }

  private method: "device_code" | "copy_link" = "device_code";

  /** With the open-browser preference off, Claude Code only prints the link. */
  start(openBrowser: boolean): Promise<void> {
    this.method = openBrowser ? "device_code" : "copy_link";
    return this.flow.start();
  }

  async submitPaste(text: string): Promise<void> {
    const pasted = text.trim();
    if (!pasted || this.state.kind !== "polling" || !this.reply) return;
    const flowId = this.reply.device_code;
    this.set({ ...this.state, paste: "sending" });
    try {
      await this.api.submitPaste(flowId, pasted);
      if (this.state.kind === "polling" && this.reply?.device_code === flowId) this.set({ ...this.state, paste: "sent" });
    } catch (error) {
      if (this.state.kind === "polling" && this.reply?.device_code === flowId)
        this.set({ ...this.state, paste: { error: rawErrorText(error) || String(error) } });
    }
  }

  /** Leaves the sign-in; the flow tells Claude Code's sign-in it is given up. */
  cancel(): void {
    this.reply = null;
    this.flow.stop();
  }

  private set(state: ClaudeSignInState): void {
    if (state.kind === "success" || state.kind === "error") this.reply = null;
    this.state = state;
    this.onChange(state);
  }
}

/** The query key of Claude Code's login-switch state (`get_claude_login_switch`). */
export const CLAUDE_LOGIN_SWITCH_KEY = ["claude-login-switch"] as const;

/** One query of that state for the accounts centre and the provider forms alike. */
export const claudeLoginSwitchQuery = () =>
  queryOptions({ queryKey: CLAUDE_LOGIN_SWITCH_KEY, queryFn: () => authApi.getClaudeLoginSwitch(), retry: false });

/**
 * The help of the Claude section by the login-switch state: a folder inside WSL, another
 * block (Claude Code's folder set by hand), or switching open. An unknown state reads as open.
 */
export function claudeHelpKey(state: unknown): string {
  const s = state && typeof state === "object" ? (state as { active?: unknown; blocked?: unknown }) : null;
  if (!s || s.active !== false) return "authCenter.group.claudeHelp";
  return s.blocked === "wsl" ? "authCenter.group.claudeHelpWsl" : "authCenter.group.claudeHelpTerminal";
}

/** Whether Claude Code's sign-in cannot be driven from here at all (its folder is inside WSL). */
export function claudeSignInBlocked(state: unknown): boolean {
  const s = state && typeof state === "object" ? (state as { active?: unknown; blocked?: unknown }) : null;
  return !!s && s.active === false && s.blocked === "wsl";
}
