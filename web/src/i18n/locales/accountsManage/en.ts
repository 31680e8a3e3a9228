// The accounts centre's row menu and the removal of all accounts of a vendor.
export default {
  actions: "Account actions",
  deleteAll: "Delete all {{service}} accounts",
  remove: {
    titleAll: "Delete all {{service}} accounts?",
    leadAll: "This deletes the sign-in credentials QuvixHub keeps for every {{service}} account. This can’t be undone.",
    brokenAll: "These providers use these accounts and stop working until you sign in again:",
    noneAll: "No provider uses these accounts.",
    confirmAll: "Delete all accounts",
  },
};
