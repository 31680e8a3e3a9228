// The account pickers that provider forms embed for a Copilot or xAI binding: the default
// account (no binding) or one signed-in account that needs no new sign-in.
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Select } from "../components/ui";
import { managedStatusQuery, needsSignIn } from "./managedAccounts";

export function VendorAccountPicker({ provider, value, onChange }: {
  provider: "github_copilot" | "xai_oauth";
  value: string | null;
  onChange: (accountId: string | null) => void;
}) {
  const { t } = useTranslation();
  const status = useQuery(managedStatusQuery(provider));
  const accounts = (status.data?.accounts ?? []).filter((a) => !needsSignIn(a) || a.id === value);
  if (status.isSuccess && accounts.length === 0) return <p className="text-sm">{t("signinVendors.picker.none")}</p>;
  return (
    <Select aria-label={t("signinVendors.picker.label")} value={value ?? ""}
      onChange={(e) => onChange(e.target.value === "" ? null : e.target.value)}>
      <option value="">{t("signinVendors.picker.useDefault")}</option>
      {accounts.map((a) => <option key={a.id} value={a.id}>{a.login}</option>)}
    </Select>
  );
}
