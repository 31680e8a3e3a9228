// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
export default {
  help: "Google accounts for the Antigravity client. Each shows its Cloud Code quota; making one the default signs the client in with it.",
  empty: "No Google account yet",
};
