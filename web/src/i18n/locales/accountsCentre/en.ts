// The accounts centre's frame (preference card, sign-in notes) and its ChatGPT section.
export default {
  beta: "Beta",
  linkCopiedNote: "The sign-in link was copied: open it in your browser.",
  pageOpened: "The sign-in page was opened in your browser.",
  reopen: "Open again",
  signInAgain: "Sign in again",
  chatgpt: {
    title: "ChatGPT",
    help: "ChatGPT accounts for Codex. A Codex provider bound to an account writes that account's sign-in into Codex's auth.json when it is switched.",
    empty: "No ChatGPT account yet",
    duplicate: "This ChatGPT account is already added. Use the existing account.",
  },
};
