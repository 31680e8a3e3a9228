// The Claude section of the accounts centre.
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
};
