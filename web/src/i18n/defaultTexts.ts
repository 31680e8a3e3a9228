// Texts the page shows through a default text for keys that no bundle holds on purpose: they read
// the same in every language.
export const DEFAULT_TEXTS = {
  "codexOauth.loginExpired": "Login expired. Please try again.",
} as const;
