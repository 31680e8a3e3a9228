// The tray icon on Linux: a StatusNotifierItem through Ayatana AppIndicator with a GTK menu.
// Compiled only into the window module (libquvix_window.so), and only when CMake found the
// library; the program reaches it through the module's table (native_window.cpp).

#include "platform/tray_indicator.h"
#include "platform/linux/window_module.h"

#include "platform/platform_error.h"

#ifdef QUVIX_HAVE_AYATANA

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "core/text/unicode.h"
#include <fmt/format.h>

namespace quvix::platform {
namespace {

class AyatanaIndicator final : public TrayIndicator {
  public:
    AyatanaIndicator(const std::string& id, const std::string& title, std::function<void(std::string_view)> on_activate)
        : m_on_activate(std::move(on_activate)) {
        // The icon is handed over as a file: AppIndicator names icons, it takes no pixels.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        m_icon_dir = std::filesystem::path(runtime && *runtime ? runtime : "/tmp") /
                     fmt::format("quvixhub-tray-{}", static_cast<long>(getpid()));
        std::filesystem::create_directories(m_icon_dir, ec);
        m_indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(m_indicator, title.c_str());
        app_indicator_set_icon_theme_path(m_indicator, m_icon_dir.c_str());
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        // An indicator must carry a menu to be shown at all.
        GtkWidget* empty = gtk_menu_new();
        gtk_widget_show_all(empty);
        app_indicator_set_menu(m_indicator, GTK_MENU(empty));
        watch_menu_opening();
    }

    ~AyatanaIndicator() override {
        if (DbusmenuMenuitem* root = menu_root()) {
            g_signal_handlers_disconnect_by_data(root, this);
            g_object_unref(root);
        }
        g_object_unref(m_indicator);
        std::error_code ec;
        std::filesystem::remove_all(m_icon_dir, ec);
    }

    Result<void> set_menu(const std::vector<IndicatorMenuEntry>& entries) override {
        m_submenus.clear();
        m_secondary = nullptr;
        GtkWidget* menu = build(entries);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(m_indicator, GTK_MENU(menu));
        // Panels report no plain click on an indicator, only the menu and a middle click; the
        // middle click runs the chosen entry, so it works without opening the menu.
        app_indicator_set_secondary_activate_target(m_indicator, m_secondary);
        watch_menu_opening();
        return {};
    }

    Result<void> set_visible(bool visible) override {
        app_indicator_set_status(m_indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return {};
    }

    void set_on_menu_shown(std::function<void()> on_shown) override { m_on_menu_shown = std::move(on_shown); }

    bool set_submenu_title(std::string_view id, const std::string& title) override {
        auto it = m_submenus.find(std::string(id));
        if (it == m_submenus.end()) return false;
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), title.c_str());
        return true;
    }

    Result<void> set_tooltip(const std::string& text) override {
        // The StatusNotifier title is what panels show on hover where they show anything.
        app_indicator_set_title(m_indicator, text.c_str());
        return {};
    }

    Result<void> set_icon(int width, int height, const std::vector<unsigned char>& rgba) override {
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
            return AppError::invalid_input("icon pixels do not match its size");
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                                     nullptr, nullptr);
        // A new name each time: panels cache icons by name.
        const std::string name = fmt::format("quvixhub-{}", ++m_icon_serial);
        const std::string file = core::text::path_to_utf8(m_icon_dir / (name + ".png"));
        GError* error = nullptr;
        const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            std::string message = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return AppError::message(fmt::format("cannot write the tray icon: {}", message));
        }
        app_indicator_set_icon_full(m_indicator, name.c_str(), "QuvixHub");
        std::error_code ec;
        if (!m_last_icon.empty()) std::filesystem::remove(m_last_icon, ec);
        m_last_icon = file;
        return {};
    }

  private:
    GtkWidget* build(const std::vector<IndicatorMenuEntry>& entries) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& e : entries) {
            GtkWidget* item = nullptr;
            switch (e.kind) {
            case IndicatorMenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case IndicatorMenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(e.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build(e.entries));
                m_submenus[e.id] = item;
                break;
            case IndicatorMenuEntry::Kind::Check:
                item = gtk_check_menu_item_new_with_label(e.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
                break;
            case IndicatorMenuEntry::Kind::Item:
                item = gtk_menu_item_new_with_label(e.text.c_str());
                break;
            }
            gtk_widget_set_sensitive(item, e.kind == IndicatorMenuEntry::Kind::Separator ? FALSE : e.enabled);
            if (e.kind == IndicatorMenuEntry::Kind::Item || e.kind == IndicatorMenuEntry::Kind::Check) {
                // Connected after the check state is set, so building reports no click.
                auto* id = new std::string(e.id);
                g_object_set_data_full(G_OBJECT(item), "quvix-id", id,
                                       [](gpointer p) { delete static_cast<std::string*>(p); });
                g_signal_connect(item, "activate", G_CALLBACK(&AyatanaIndicator::on_activate), this);
                if (e.secondary_activate && !m_secondary && e.kind == IndicatorMenuEntry::Kind::Item)
                    m_secondary = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        return menu;
    }

    // The menu as the panel sees it: the root item of the indicator's menu server (a new one
    // with each menu), or null.
    DbusmenuMenuitem* menu_root() const {
        DbusmenuServer* server = nullptr;
        g_object_get(m_indicator, "dbus-menu-server", &server, nullptr);
        if (!server) return nullptr;
        DbusmenuMenuitem* root = nullptr;
        g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
        g_object_unref(server);
        return root;
    }

    // A panel asks the menu's root before it opens the menu ("about to show"), and some tell
    // it afterwards ("opened"): either is reported, the first of the pair only.
    void watch_menu_opening() {
        DbusmenuMenuitem* root = menu_root();
        if (!root) return;
        if (!g_object_get_data(G_OBJECT(root), "quvix-menu-watch")) {
            g_object_set_data(G_OBJECT(root), "quvix-menu-watch", this);
            g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                             G_CALLBACK(&AyatanaIndicator::on_about_to_show), this);
            g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(&AyatanaIndicator::on_menu_event), this);
        }
        g_object_unref(root);
    }

    void menu_shown() {
        const gint64 now = g_get_monotonic_time();
        if (now - m_last_menu_shown < 500 * 1000) return;
        m_last_menu_shown = now;
        if (m_on_menu_shown) m_on_menu_shown();
    }

    static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
        static_cast<AyatanaIndicator*>(data)->menu_shown();
        return FALSE;
    }

    static gboolean on_menu_event(DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer data) {
        if (name && g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
            static_cast<AyatanaIndicator*>(data)->menu_shown();
        return FALSE;
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<AyatanaIndicator*>(data);
        auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "quvix-id"));
        if (id && self->m_on_activate) self->m_on_activate(*id);
    }

    std::function<void(std::string_view)> m_on_activate;
    std::function<void()> m_on_menu_shown;
    gint64 m_last_menu_shown = G_MININT64 / 2;
    AppIndicator* m_indicator = nullptr;
    std::filesystem::path m_icon_dir;
    std::string m_last_icon;
    unsigned m_icon_serial = 0;
    std::map<std::string, GtkWidget*> m_submenus;
    GtkWidget* m_secondary = nullptr;
};

} // namespace

Result<std::unique_ptr<TrayIndicator>>
detail::make_ayatana_tray_indicator(const std::string& id, const std::string& title,
                                    std::function<void(std::string_view)> on_activate) {
    return std::unique_ptr<TrayIndicator>(new AyatanaIndicator(id, title, std::move(on_activate)));
}

} // namespace quvix::platform

#pragma GCC diagnostic pop

#endif
