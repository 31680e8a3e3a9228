// The Antigravity section of the accounts centre: the Google accounts signed in for the
// Antigravity client, each with its Cloud Code quota; the default is the account the client
// is signed in with, and making another one the default switches the client to it. The
// client's sign-in can be read and switched only on macOS, so elsewhere the section is not
// shown at all.
import { useTranslation } from "react-i18next";
import { authApi } from "../lib/api/accounts";
import { toast } from "../components/toast";
import { needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { formatDate } from "../lib/dates";
import { VendorAccountSection, type AccountUsers } from "./VendorAccountSection";

export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /^mac/i.test(platform);
}

export function AgySection({ mac = isMacPlatform(), onRemove, usersOf }: {
  mac?: boolean;
  onRemove?: (account: ManagedAuthAccount) => void;
  usersOf?: (account: ManagedAuthAccount) => AccountUsers;
}) {
  const { t, i18n } = useTranslation();
  if (!mac) return null;
  // A running client keeps the account it started with until it is restarted.
  const switched = async (account: ManagedAuthAccount) => {
    const running = await authApi.agyAccountIsRunning().catch(() => false);
    if (running) toast.warning(t("authCenter.agy.switchedWhileRunning", { login: account.login }));
    else toast.success(t("authCenter.agy.switched", { login: account.login }));
  };
  return (
    <VendorAccountSection
      provider="agy_oauth"
      service={t("signinKimi.agy.title")}
      help={t("agyAccounts.help")}
      empty={t("agyAccounts.empty")}
      details={(account) => [needsSignIn(account) ? t("authCenter.agy.reauthNote") : t("authCenter.agy.added", { date: formatDate(account.authenticated_at * 1000, i18n.language) })]}
      quota
      defaultLabel={t("authCenter.agy.current")}
      setDefaultLabel={t("authCenter.agy.switchTo")}
      onDefaultSet={switched}
      onRemove={onRemove}
      usersOf={usersOf}
    />
  );
}
