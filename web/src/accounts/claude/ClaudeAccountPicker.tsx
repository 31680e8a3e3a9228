// The Claude account picker of the provider forms: follow Claude Code's login (no binding) or
// one stored account; accounts whose sign-in ran out are shown but cannot be chosen, and a
// saved account that is not on this computer is named as missing.
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Select } from "../../components/ui";
import { managedStatusQuery, type ManagedAuthStatus } from "../managedAccounts";
import { claudeOffersReauth, type ClaudeManagedAccount } from "./claudeAccounts";

export function ClaudeAccountPicker({ value, onChange, onManage, now = () => Date.now() }: {
  value: string | null;
  onChange: (accountId: string | null) => void;
  onManage?: () => void;
  now?: () => number;
}) {
  const { t } = useTranslation();
  const status = useQuery(managedStatusQuery("claude_official"));
  const accounts = ((status.data as ManagedAuthStatus | undefined)?.accounts ?? []) as ClaudeManagedAccount[];
  const missing = status.isSuccess && value !== null && !accounts.some((a) => a.id === value);
  const nowMs = now();
  return (
    <div>
      <Select aria-label={t("provider.form.claudeAccount.label")} value={value ?? ""}
        onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}>
        <option value="">{t("claudeAccounts.picker.follow")}</option>
        {accounts.map((a) => (
          <option key={a.id} value={a.id} disabled={claudeOffersReauth(a, nowMs) && a.id !== value}>{a.login}</option>
        ))}
        {missing && <option value={value ?? ""}>{t("claudeAccounts.picker.missing")}</option>}
      </Select>
      {onManage && <button type="button" onClick={onManage}>{t("claudeAccounts.picker.manage")}</button>}
    </div>
  );
}
