// The sign-in card: e-mail and password, or a pasted access token; the registration link;
// the forgotten-password mode; and, after a failed check of the saved session, a re-check.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useQueryClient } from "@tanstack/react-query";
import { quvixApi } from "../lib/api/quvix";
import { settingsApi } from "../lib/api/settings";
import { Button } from "../components/ui";
import { FailureNote } from "./FailureNote";
import { rawErrorText } from "../lib/errorText";
import { dropAccount, useQuvixError } from "./useQuvix";
import { QUVIX_REGISTER_URL } from "./links";

export const EMAIL_STORAGE_KEY = "quvix.account.email";

export function storedEmail(): string {
  try {
    return localStorage.getItem(EMAIL_STORAGE_KEY) ?? "";
  } catch {
    return "";
  }
}
export function storeEmail(email: string) {
  try {
    localStorage.setItem(EMAIL_STORAGE_KEY, email);
  } catch {
    // Only a convenience for the next visit.
  }
}

/** A shown error: the text in the page's language and the application's own words for Details. */
export interface ShownError {
  text: string;
  raw: string;
}

const inputClass = "h-control w-full rounded-control border border-line bg-surface px-2.5 text-body text-fg-1 focus:border-action";
const noAssist = { autoComplete: "off", autoCorrect: "off", autoCapitalize: "off", spellCheck: false } as const;

export function SignInCard({ email, onEmailChange: setEmail, checkError, onRecheck, onSignedIn }: {
  /** The e-mail field, kept by the page: a saved session's address fills it too. */
  email: string;
  onEmailChange: (email: string) => void;
  checkError: ShownError | null;
  onRecheck: () => void;
  onSignedIn: () => void;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const quvixError = useQuvixError();
  const [mode, setMode] = useState<"password" | "token" | "forgot">("password");
  const [password, setPassword] = useState("");
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ShownError | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const shown = error ?? checkError;

  const fail = (e: unknown, fallbackKey: string) => setError({ text: quvixError(e, fallbackKey) || t(fallbackKey), raw: rawErrorText(e).trim() });

  const signIn = async () => {
    const mail = email.trim();
    // A password of white space alone is no password; the one typed is sent as it is.
    if (busy || !mail || !password.trim()) return;
    setBusy(true);
    setError(null);
    try {
      // The page sends no Turnstile token: the argument is left out.
      const answer = await quvixApi.login(mail, password);
      if (!answer?.connected) {
        setError({ text: t("quvixAccount.notEffective"), raw: "" });
        return;
      }
      storeEmail(mail);
      setPassword("");
      dropAccount(client);
      onSignedIn();
    } catch (e) {
      fail(e, "quvixAccount.signInFailed");
    } finally {
      setBusy(false);
    }
  };

  const connect = async () => {
    const value = token.trim();
    if (busy || !value) return;
    setBusy(true);
    setError(null);
    try {
      const answer = (await quvixApi.connectAccessToken(value)) as { connected?: boolean; email?: string } | null;
      if (!answer?.connected) {
        setError({ text: t("quvixAccount.signInFailed"), raw: "" });
        return;
      }
      if (answer.email) {
        storeEmail(answer.email);
        setEmail(answer.email);
      }
      setToken("");
      dropAccount(client);
      onSignedIn();
    } catch (e) {
      fail(e, "quvixAccount.signInFailed");
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    const mail = email.trim();
    if (busy || !mail) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await quvixApi.requestPasswordReset(mail);
      setNotice(t("quvixAccount.resetSent"));
    } catch (e) {
      fail(e, "quvixAccount.resetFailed");
    } finally {
      setBusy(false);
    }
  };

  const register = async () => {
    try {
      await settingsApi.openExternal(QUVIX_REGISTER_URL);
    } catch {
      setError({ text: t("quvixAccount.openRegistrationFailed", { url: QUVIX_REGISTER_URL }), raw: "" });
    }
  };

  const switchMode = (next: typeof mode) => {
    setMode(next);
    setError(null);
    setNotice(null);
  };

  return (
    <div className="flex flex-1 items-start justify-center overflow-auto p-8">
      <div className="w-[400px] max-w-full rounded-panel border border-line bg-surface p-6 shadow-v7-sm" data-testid="quvix-signin">
        <h2 className="mb-4 text-title font-semibold text-fg-1">
          {mode === "forgot" ? t("quvixAccount.forgotTitle") : t("quvixAccount.title")}
        </h2>
        {shown ? <div className="mb-3"><FailureNote failure={shown} testId="quvix-signin-error" /></div> : null}
        {notice ? <div className="mb-3 text-caption text-fg-2" data-testid="quvix-signin-notice">{notice}</div> : null}

        {mode === "forgot" ? (
          <div className="flex flex-col gap-3">
            <label className="flex flex-col gap-1 text-caption text-fg-2">
              {t("quvixAccount.resetEmail")}
              <input className={inputClass} type="email" value={email} onChange={(e) => setEmail(e.target.value)} {...noAssist}
                data-testid="quvix-reset-email" />
            </label>
            <Button onClick={() => void reset()} disabled={busy || !email.trim()} data-testid="quvix-send-reset">{t("quvixAccount.sendReset")}</Button>
            <Button variant="link" onClick={() => switchMode("password")} data-testid="quvix-back-to-signin">{t("quvixAccount.backToSignIn")}</Button>
          </div>
        ) : (
          <>
            <div className="mb-3 flex justify-end">
              <Button variant="link" size="sm" onClick={() => switchMode(mode === "password" ? "token" : "password")} data-testid="quvix-toggle-mode">
                {mode === "password" ? t("quvixAccount.useAccessToken") : t("quvixAccount.usePassword")}
              </Button>
            </div>
            {mode === "password" ? (
              <div className="flex flex-col gap-3">
                <label className="flex flex-col gap-1 text-caption text-fg-2">
                  {t("quvixAccount.email")}
                  <input className={inputClass} type="email" value={email} onChange={(e) => setEmail(e.target.value)} {...noAssist}
                    data-testid="quvix-email" />
                </label>
                <label className="flex flex-col gap-1 text-caption text-fg-2">
                  {t("quvixAccount.password")}
                  <input className={inputClass} type="password" value={password} onChange={(e) => setPassword(e.target.value)} {...noAssist}
                    onKeyDown={(e) => { if (e.key === "Enter") void signIn(); }} data-testid="quvix-password" />
                </label>
                <Button onClick={() => void signIn()} disabled={busy || !email.trim() || !password.trim()} data-testid="quvix-signin-submit">
                  {t("quvixAccount.signIn")}
                </Button>
                <Button variant="link" size="sm" className="self-start" onClick={() => switchMode("forgot")} data-testid="quvix-forgot">
                  {t("quvixAccount.forgot")}
                </Button>
              </div>
            ) : (
              <div className="flex flex-col gap-3">
                <p className="text-caption text-fg-3">{t("quvixAccount.accessTokenHint")}</p>
                <label className="flex flex-col gap-1 text-caption text-fg-2">
                  {t("quvixAccount.accessToken")}
                  <input className={inputClass} type="password" value={token} onChange={(e) => setToken(e.target.value)} {...noAssist}
                    onKeyDown={(e) => { if (e.key === "Enter") void connect(); }} data-testid="quvix-token" />
                </label>
                <Button onClick={() => void connect()} disabled={busy || !token.trim()} data-testid="quvix-token-submit">
                  {t("quvixAccount.connectAccessToken")}
                </Button>
              </div>
            )}
            <div className="mt-5 border-t border-line pt-4 text-caption text-fg-3">
              <p>{t("quvixAccount.registerOnWebsiteHint")}</p>
              <Button variant="outline" size="sm" className="mt-2" onClick={() => void register()} data-testid="quvix-register">
                {t("quvixAccount.register")}
              </Button>
            </div>
            {checkError ? (
              <Button variant="ghost" size="sm" className="mt-3" onClick={onRecheck} data-testid="quvix-recheck">{t("quvixAccount.recheck")}</Button>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}
