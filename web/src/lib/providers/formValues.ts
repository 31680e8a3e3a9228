// The values a provider form edits, and a refusal of them: the types every client's own form
// part shares with the form.
import type { CatalogRow } from "./catalog";
import type { ChatReasoning } from "./routes";

export interface FormValues {
  name: string;
  websiteUrl: string;
  notes: string;
  icon: string;
  iconColor: string;
  /** The configuration as JSON text (for Codex: `auth` only; the TOML text is `codexConfig`). */
  settingsConfig: string;
  codexConfig: string;
  category: string;
  presetId: string;
  apiFormat: string;
  apiKeyField: string;
  isFullUrl: boolean;
  customUserAgent: string;
  /** The id the user gives, for apps whose providers are keyed by the user. */
  providerKey: string;
  /** Codex: the model list shown in Codex's model menu; the first row is the default model. */
  codexModels: CatalogRow[];
  /** Codex with the Anthropic format. */
  impersonateClaudeCode: boolean;
  maxOutputTokens: string;
  /** Codex with the chat format: "auto", "enabled" or "disabled". */
  promptCacheRouting: string;
  /** Claude with an OpenAI format: "auto", "passthrough" or "off". */
  reasoningEffort: string;
  /** Keyed-entry apps: the keys of the client's live configuration, undefined while they load, null when they could not be read. */
  liveKeys?: string[] | null;
  /** Keyed-entry apps: a text edited beside the fields (MiniMax Code's node, OMO's other fields). */
  entryText?: string;
  /** OpenCode: "v2" for an entry of the newer configuration format. */
  opencodeFormat?: string;
  /** A problem an app's own form found in its raw text; saving is refused while it is set. */
  formProblem?: Check | null;
  /** The managed account type of the preset or the stored provider (`github_copilot`, `codex_oauth`, `xai_oauth`, a group type). */
  providerType: string;
  /** The account of a signed-in route: an id, "" for the default (Codex login: its own sign-in), null when none was chosen. */
  accountId: string | null;
  /** An official Claude provider's Claude account ("" follows Claude Code's login). */
  claudeAccountId: string;
  /** An official Antigravity provider's Google account ("" follows agy's current sign-in). */
  agyAccountId: string;
  /** ChatGPT-backed Claude: FAST mode. */
  codexFastMode: boolean;
  /** Copilot-backed Codex: "auto", "openai_chat" or "openai_responses". */
  copilotApiFormat: string;
  /** Codex with the chat format. */
  chatReasoning: ChatReasoning;
  /** Codex: the model list's review model ("" for the default) and the official speed tiers. */
  autoReviewModel: string;
  officialSpeedTiers: boolean;
  /** The endpoint manager's switch: the fastest tested endpoint becomes the base URL. */
  endpointAutoSelect: boolean;
  /** Spending limits in US dollars, decimal text; blank: no limit. */
  limitDailyUsd: string;
  limitMonthlyUsd: string;
}

/** A refusal: its text, and the form field it is about (the field's test id) when there is one. */
export type Check = { key: string; params?: Record<string, string>; field?: string };
