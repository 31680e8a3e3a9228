import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}} {{current}} → {{latest}} güncellemesi var", update: "Güncelle",
      checking: "{{name}} denetleniyor…", finalizing: "{{name}} tamamlanıyor…", updating: "{{name}} üzerinde çalışılıyor…", title: "{{name}} kurulumu",
      notInstalled: "{{name}} bu bilgisayarda kurulu değil.", askInstall: "Bu sağlayıcıları terminalde kullanmak için şimdi kurun.", install: "Kur",
      stages: { preparing: "Hazırlanıyor", success: "Tamam" },
      installSuccess: "{{name}} kuruldu", updateSuccess: "{{name}} güncellendi",
      installFailed: "{{name}} kurulamadı", updateFailed: "{{name}} güncellenemedi", verificationFailed: "İşlemden sonra araç yanıt vermedi",
    },
    account: { login: "Giriş yap", loginSuccess: "Giriş yapıldı", loginFailed: "Giriş başarısız", email: "E-posta", password: "Parola" },
  },
  deployment: {
    wizard: {
      account: { title: "Quvix'e giriş yapın", description: "Yönetilen grupları hemen kullanmak için giriş yapın." },
      environment: { inspectFailed: "Yerel kurulum denetlenemedi" },
    },
  },
};
export default bundle;
