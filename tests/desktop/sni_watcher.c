/* A StatusNotifierWatcher for tests, on a private session bus: it takes the watcher's name,
 * accepts item registrations and writes each registered item ("<bus name><object path>"),
 * one per line, to standard output, so a test knows where the tray item lives. A panel would
 * then show it; the test reads it over D-Bus instead. */

#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static const char* kIntrospection = "<node><interface name='org.kde.StatusNotifierWatcher'>"
                                    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                                    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                                    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                                    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                                    "<property name='ProtocolVersion' type='i' access='read'/>"
                                    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                                    "<signal name='StatusNotifierHostRegistered'/>"
                                    "</interface></node>";

static GPtrArray* items;

static void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    (void)path, (void)data;
    if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* arg = NULL;
        g_variant_get(params, "(&s)", &arg);
        /* An item names its path (the bus name is the sender's) or its bus name. */
        gchar* entry = arg[0] == '/' ? g_strconcat(sender, arg, NULL) : g_strconcat(arg, "/StatusNotifierItem", NULL);
        g_ptr_array_add(items, entry);
        printf("%s\n", entry);
        fflush(stdout);
        g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", iface, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", entry), NULL);
    }
    g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant* on_get(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* prop, GError** error, gpointer data) {
    (void)conn, (void)sender, (void)path, (void)iface, (void)error, (void)data;
    if (strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&b, "s", (const char*)items->pdata[i]);
    return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* conn, const gchar* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* info = data;
    g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* conn, const gchar* name, gpointer data) {
    (void)conn, (void)data;
    printf("watcher %s\n", name);
    fflush(stdout);
}

int main(void) {
    items = g_ptr_array_new_with_free_func(g_free);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   NULL, info, NULL);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
