// The GitHub Copilot section: accounts on GitHub.com or a GitHub Enterprise Server host.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../components/ui";
import { enterpriseDomainInput, type ManagedAuthAccount } from "./managedAccounts";
import { signedInOn, VendorAccountSection, type AccountUsers } from "./VendorAccountSection";

export function CopilotSection({ publicDomain = "github.com", onRemove, onRemoveAll, usersOf }: {
  publicDomain?: string;
  onRemove?: (account: ManagedAuthAccount) => void;
  onRemoveAll?: (accounts: ManagedAuthAccount[]) => void;
  usersOf?: (account: ManagedAuthAccount) => AccountUsers;
}) {
  const { t, i18n } = useTranslation();
  return (
    <VendorAccountSection
      provider="github_copilot"
      service={t("signinVendors.copilot.title")}
      help={t("signinVendors.copilot.help")}
      empty={t("signinVendors.copilot.empty")}
      details={(account) => {
        const domain = account.github_domain || publicDomain;
        return domain === publicDomain ? [domain, signedInOn(t, account, i18n.language)]
          : [domain, t("authCenter.enterpriseServer"), signedInOn(t, account, i18n.language)];
      }}
      notice={(error) => t("copilot.migrationFailed", { error })}
      chooseDomain={(start) => <DeploymentChooser onStart={start} />}
      onRemove={onRemove}
      onRemoveAll={onRemoveAll}
      usersOf={usersOf}
    />
  );
}

export function DeploymentChooser({ onStart }: { onStart: (domain: string | null) => void }) {
  const { t } = useTranslation();
  const [kind, setKind] = useState<"github" | "enterprise">("github");
  const [text, setText] = useState("");
  const [refused, setRefused] = useState(false);
  const submit = () => {
    if (kind === "github") return onStart(null);
    const domain = enterpriseDomainInput(text);
    if (!domain) return setRefused(true);
    onStart(domain);
  };
  return (
    <form className="flex flex-col gap-2 px-4 py-2 text-body" onSubmit={(e) => { e.preventDefault(); submit(); }}>
      <label><input type="radio" checked={kind === "github"} onChange={() => setKind("github")} /> {t("copilot.deploymentGitHubCom")}</label>
      <label><input type="radio" checked={kind === "enterprise"} onChange={() => setKind("enterprise")} /> {t("copilot.deploymentEnterprise")}</label>
      {kind === "enterprise" && (
        <input aria-label={t("signinVendors.copilot.enterpriseDomain")} placeholder={t("signinVendors.copilot.enterpriseDomainPlaceholder")}
          className="h-control rounded-control border border-line bg-surface px-2 text-body text-fg-1" autoComplete="off" spellCheck={false}
          value={text} onChange={(e) => { setText(e.target.value); setRefused(false); }} />
      )}
      {refused && <p role="alert" className="text-caption text-danger-text">{t("authCenter.enterpriseDomainRequired")}</p>}
      <div><Button size="sm" type="submit">{t("signinVendors.copilot.continue")}</Button></div>
    </form>
  );
}
