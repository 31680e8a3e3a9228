// The form fields as the page draws them in English, for tests that read the markup: with the
// page's texts and a query client that asks nothing.
import type { ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import en from "../../i18n/locales/en";

export async function renderInEnglish(node: ReactNode): Promise<string> {
  return renderInLanguage(node, "en", en);
}

/** The same in another language, for tests that look for words left in English. */
export async function renderInLanguage(node: ReactNode, lng: string, bundle: object): Promise<string> {
  const inst = i18next.createInstance();
  await inst.use(initReactI18next).init({ lng, resources: { [lng]: { translation: bundle } }, interpolation: { escapeValue: false } });
  const client = new QueryClient({ defaultOptions: { queries: { enabled: false } } });
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <I18nextProvider i18n={inst}>{node}</I18nextProvider>
    </QueryClientProvider>,
  );
}
