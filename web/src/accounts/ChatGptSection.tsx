// The ChatGPT section: ChatGPT accounts for Codex, signed in through the browser (a callback on
// this computer) or with a device code, chosen in the header.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Select } from "../components/ui";
import { needsSignIn, type ManagedAuthAccount } from "./managedAccounts";
import { signedInOn, VendorAccountSection, type AccountUsers } from "./VendorAccountSection";

export type ChatGptLoginMethod = "browser" | "device_code";

/** The vendor's text for a sign-in error: a second sign-in of an account already added. */
export function chatGptErrorText(t: (key: string) => string, message: string): string {
  return message.includes("codex_oauth_duplicate_account") ? t("accountsCentre.chatgpt.duplicate") : message;
}

export function ChatGptSection({ onRemove, onRemoveAll, usersOf }: {
  onRemove?: (account: ManagedAuthAccount) => void;
  onRemoveAll?: (accounts: ManagedAuthAccount[]) => void;
  usersOf?: (account: ManagedAuthAccount) => AccountUsers;
}) {
  const { t, i18n } = useTranslation();
  const [method, setMethod] = useState<ChatGptLoginMethod>("browser");
  return (
    <VendorAccountSection
      provider="codex_oauth"
      service={t("accountsCentre.chatgpt.title")}
      help={t("accountsCentre.chatgpt.help")}
      empty={t("accountsCentre.chatgpt.empty")}
      details={(account) => [needsSignIn(account) ? t("authCenter.codexReauthNote") : signedInOn(t, account, i18n.language)]}
      control={(
        <Select className="h-control-sm text-caption" aria-label={t("codexOauth.loginMethod")} value={method}
          data-testid="chatgpt-login-method" onChange={(e) => setMethod(e.target.value as ChatGptLoginMethod)}>
          <option value="browser">{t("codexOauth.browserLogin")}</option>
          <option value="device_code">{t("codexOauth.deviceCodeLogin")}</option>
        </Select>
      )}
      loginMethod={method}
      reauth
      quota
      errorMessage={(message) => chatGptErrorText(t, message)}
      onRemove={onRemove}
      onRemoveAll={onRemoveAll}
      usersOf={usersOf}
    />
  );
}
