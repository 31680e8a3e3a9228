// Linux credentials: the Secret Service when it answers, else the owner-only file in the
// data directory. The choice is made at the first use and kept for the process, so one
// run never splits its secrets between two places. The file stays reachable beside the
// keyring for what an earlier run kept there (the key of secret_protection.h).
#include <mutex>

#include "platform/credential_store.h"
#include "platform/known_folders.h"

#ifdef QUVIX_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace quvix::platform {
namespace {

#ifdef QUVIX_HAVE_LIBSECRET
const SecretSchema* quvix_schema() {
    static const SecretSchema schema = {
        "com.quvix.app.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

AppError secret_error(std::string_view what, GError* error) {
    std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    return AppError::message(text);
}

class SecretServiceStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        std::string s(service), a(account);
        gchar* secret = secret_password_lookup_sync(quvix_schema(), nullptr, &error, "service", s.c_str(), "account",
                                                    a.c_str(), nullptr);
        if (error) return secret_error("读取系统凭据失败", error);
        if (!secret) return std::optional<std::string>{};
        std::string out(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(out));
    }

    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
        GError* error = nullptr;
        std::string s(service), a(account), value(secret);
        std::string label = "QuvixHub " + s + " " + a;
        gboolean stored =
            secret_password_store_sync(quvix_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                       &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (!stored || error) return secret_error("写入系统凭据失败", error);
        return ok();
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        std::string s(service), a(account);
        // False without an error only means there was nothing to remove.
        secret_password_clear_sync(quvix_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                   nullptr);
        if (error) return secret_error("删除系统凭据失败", error);
        return ok();
    }
};

// Whether a Secret Service answers with an unlocked default collection. Without a session
// bus address nothing is tried: GLib would otherwise try to launch a bus of its own.
bool secret_service_usable() {
    if (!env_var_strict("DBUS_SESSION_BUS_ADDRESS")) return false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error) g_error_free(error);
        return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool usable = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    if (error) g_error_free(error);
    g_object_unref(service);
    return usable;
}
#endif

// The file fallback follows the data directory, which may move while the process runs.
class DataDirFileStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
        std::lock_guard lock(m_mutex);
        auto store = TRY(file());
        return store->get(service, account);
    }
    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        auto store = TRY(file());
        return store->set(service, account, secret);
    }
    Result<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(m_mutex);
        auto store = TRY(file());
        return store->remove(service, account);
    }
    Result<void> open(std::string_view, std::string_view) override {
        if (!credential_file_folder()) return AppError::message("凭据文件的位置还未确定");
        return ok();
    }

  private:
    static Result<std::unique_ptr<CredentialStore>> file() {
        auto folder = credential_file_folder();
        // Never a guess: a secret written to another folder would be lost to the next run.
        if (!folder) return AppError::message("凭据文件的位置还未确定");
        return make_file_credential_store(*folder / kCredentialFileName);
    }
    std::mutex m_mutex;
};

// One object for the file, whether it is the store in force or the one looked at beside the
// keyring: its lock then orders every change of the file.
DataDirFileStore& data_dir_file_store() {
    static DataDirFileStore* const file = new DataDirFileStore();
    return *file;
}

} // namespace

namespace detail {

CredentialStore* os_credential_file_store() {
    if (!credential_file_folder()) return nullptr;
    return &data_dir_file_store();
}

CredentialStore& os_credential_store() {
    static CredentialStore* chosen = []() -> CredentialStore* {
#ifdef QUVIX_HAVE_LIBSECRET
        if (secret_service_usable()) return new SecretServiceStore();
#endif
        return &data_dir_file_store();
    }();
    return *chosen;
}

} // namespace detail

} // namespace quvix::platform
