// The Claude section of the accounts centre, its removal dialog and the Claude account picker.
export default {
  title: "Claude",
  empty: "No Claude account yet",
  added: "Added {{date}}",
  pending: {
    openPage: "Open sign-in page",
    copyLink: "Copy link",
    cancel: "Cancel",
    notReturned: "Didn't come back here after authorizing?",
  },
  pasteSubmit: "Submit",
  remove: {
    title: "Delete this Claude account?",
    lead: "This deletes the sign-in credentials QuvixHub keeps for this account. This can’t be undone.",
    broken: "These providers use this account and will stop working:",
    moved: "These providers follow Claude Code's login and will use whichever account it is signed in to:",
    none: "No provider uses this account.",
    cancel: "Cancel",
  },
  picker: {
    follow: "Follow Claude Code login",
    manage: "Add or manage Claude accounts",
    missing: "The saved account is not on this computer",
  },
};
