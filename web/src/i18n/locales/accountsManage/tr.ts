// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const tr: Bundle<typeof en> = {
  actions: "Hesap işlemleri",
  deleteAll: "Tüm {{service}} hesaplarını sil",
  remove: {
    titleAll: "Tüm {{service}} hesapları silinsin mi?",
    leadAll: "Bu, QuvixHub'ın her {{service}} hesabı için sakladığı oturum açma bilgilerini siler. Bu işlem geri alınamaz.",
    brokenAll: "Bu sağlayıcılar bu hesapları kullanıyor ve yeniden oturum açana kadar çalışmaz:",
    noneAll: "Bu hesapları kullanan sağlayıcı yok.",
    confirmAll: "Tüm hesapları sil",
  },
};

export default tr;
