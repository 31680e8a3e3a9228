// The Kimi Code, DeepSeek Harness and Antigravity sections of the accounts centre.
export default {
  "signedIn": "Signed in",
  "signInAgain": "Sign in again",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi accounts Kimi Code signs in with, in mainland China or internationally.",
    "empty": "No Kimi account yet",
    "region": "Region",
    "regionMainland": "Mainland China",
    "regionGlobal": "International",
    "continue": "Continue",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "The DeepSeek platform account DeepSeek Harness uses.",
    "empty": "Not signed in",
    "signIn": "Sign in",
    "usage": "Usage",
    "topUp": "Top up",
    "signOutTitle": "Sign out of DeepSeek?",
    "signOutFailed": "Could not sign out",
  },
  "agy": {
    "title": "Antigravity",
    "help": "The Google account the Antigravity client uses.",
    "used": "{{name}}: {{percent}}% used",
    "noQuota": "No quota available; sign in with agy first."
  }
};
