// The accounts centre's row menu and the removal of all accounts of a vendor.
export default {
  actions: "Account actions",
  deleteAll: "Delete all {{service}} accounts",
};
