// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ru: Bundle<typeof en> = {
  actions: "Действия с аккаунтом",
  deleteAll: "Удалить все аккаунты {{service}}",
};

export default ru;
