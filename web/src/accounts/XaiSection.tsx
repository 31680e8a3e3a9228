// The xAI section: xAI accounts signed in with the device code.
import { useTranslation } from "react-i18next";
import { needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { VendorAccountSection } from "./VendorAccountSection";

export function XaiSection({ onRemove }: { onRemove?: (account: ManagedAuthAccount) => void }) {
  const { t } = useTranslation();
  return (
    <VendorAccountSection
      provider="xai_oauth"
      service={t("signinVendors.xai.title")}
      help={t("signinVendors.xai.help")}
      empty={t("signinVendors.xai.empty")}
      details={(account) => (needsSignIn(account) ? [t("signinVendors.xai.reauthNote")] : [])}
      onRemove={onRemove}
    />
  );
}
