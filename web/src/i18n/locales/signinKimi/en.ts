// The Kimi Code, DeepSeek Harness and Antigravity sections of the accounts centre.
export default {
  "addAccount": "Add account",
  "loading": "Loading accounts…",
  "signedIn": "Signed in",
  "needsSignIn": "Sign-in needed",
  "signInAgain": "Sign in again",
  "removeAccount": "Delete account",
  "openPage": "Open page",
  "cancel": "Cancel",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi accounts Kimi Code signs in with, in mainland China or internationally.",
    "empty": "No Kimi account yet",
    "region": "Region",
    "regionMainland": "Mainland China",
    "regionGlobal": "International",
    "inUse": "In use",
    "use": "Use in Kimi Code",
    "primaryHidden": "Kimi Code's own sign-in is hidden from this list.",
    "enterCode": "Enter this code on the page that opened:",
    "ended": {
      "expired": "The code expired. Please try again.",
      "denied": "The sign-in was refused.",
      "cancelled": "The sign-in was cancelled."
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "The DeepSeek platform account DeepSeek Harness uses.",
    "empty": "Not signed in",
    "signIn": "Sign in",
    "signOut": "Sign out",
    "account": "DeepSeek account",
    "expired": "The platform no longer accepts this sign-in; sign in again.",
    "balance": "Balance",
    "bonus": "Bonus",
    "usage": "Usage",
    "topUp": "Top up",
    "waiting": "Waiting for you to approve in the browser…",
    "shared": "Used by DeepSeek Harness",
    "signOutTitle": "Sign out of DeepSeek?",
    "signOutConfirm": "DeepSeek Harness will no longer be signed in with this account.",
    "signOutFailed": "Could not sign out",
    "signedInToast": "Signed in to DeepSeek"
  },
  "agy": {
    "title": "Antigravity",
    "help": "The Google account the Antigravity client uses.",
    "used": "{{name}}: {{percent}}% used",
    "noQuota": "No quota available; sign in with agy first."
  }
};
