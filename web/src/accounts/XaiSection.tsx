// The xAI section: xAI accounts signed in with the device code.
import { useTranslation } from "react-i18next";
import { needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { signedInOn, VendorAccountSection, type AccountUsers } from "./VendorAccountSection";

export function XaiSection({ onRemove, onRemoveAll, usersOf }: {
  onRemove?: (account: ManagedAuthAccount) => void;
  onRemoveAll?: (accounts: ManagedAuthAccount[]) => void;
  usersOf?: (account: ManagedAuthAccount) => AccountUsers;
}) {
  const { t, i18n } = useTranslation();
  return (
    <VendorAccountSection
      provider="xai_oauth"
      service={t("signinVendors.xai.title")}
      help={t("signinVendors.xai.help")}
      empty={t("signinVendors.xai.empty")}
      details={(account) => [needsSignIn(account) ? t("authCenter.xaiReauthNote") : signedInOn(t, account, i18n.language)]}
      quota
      onRemove={onRemove}
      onRemoveAll={onRemoveAll}
      usersOf={usersOf}
    />
  );
}
