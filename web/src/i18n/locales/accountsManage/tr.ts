// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const tr: Bundle<typeof en> = {
  actions: "Hesap işlemleri",
  deleteAll: "Tüm {{service}} hesaplarını sil",
};

export default tr;
