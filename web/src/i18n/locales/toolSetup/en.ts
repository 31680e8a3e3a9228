// The setup card above an app's providers.
export default {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}} {{current}} → {{latest}} available", update: "Update",
      checking: "Checking {{name}}…", finalizing: "Finishing {{name}}…", updating: "Working on {{name}}…", title: "Set up {{name}}",
      notInstalled: "{{name}} is not installed on this computer.", askInstall: "Install it now to use these providers in a terminal.", install: "Install",
      stages: { preparing: "Preparing", success: "Done" },
      installSuccess: "{{name}} installed", updateSuccess: "{{name}} updated",
      installFailed: "Could not install {{name}}", updateFailed: "Could not update {{name}}", verificationFailed: "The tool did not answer after the action",
    },
    account: { login: "Sign in", loginSuccess: "Signed in", loginFailed: "Sign-in failed", email: "E-mail", password: "Password" },
  },
  deployment: {
    wizard: {
      account: { title: "Sign in to Quvix", description: "Sign in so that your managed groups can be used at once." },
      environment: { inspectFailed: "Failed to inspect the local setup" },
    },
  },
};
