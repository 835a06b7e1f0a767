// GIO first: its headers use a word that Qt defines as a macro.
#include <gio/gio.h>

#include "networkinterfaces.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// One interface as getifaddrs shows it: the flags and the first IPv4 address as text, empty when
// it has none.
struct TInterfaceState {
    unsigned Flags = 0;
    QString IPv4Address;
};

QMap<QString, TInterfaceState> ReadInterfaceStates() {
    QMap<QString, TInterfaceState> States;
    ifaddrs* List = nullptr;
    if (::getifaddrs(&List) != 0)
        return States;
    for (ifaddrs* Item = List; Item; Item = Item->ifa_next) {
        if (!Item->ifa_name)
            continue;
        // getifaddrs gives one entry per address, so a name recurs. The map merges those entries:
        // Flags come from the last entry seen, and the address from the first entry that has one.
        TInterfaceState& State = States[QString::fromLocal8Bit(Item->ifa_name)];
        State.Flags = Item->ifa_flags;
        if (Item->ifa_addr && Item->ifa_addr->sa_family == AF_INET && State.IPv4Address.isEmpty()) {
            char Text[INET_ADDRSTRLEN] = {};
            const auto* Address = reinterpret_cast<const sockaddr_in*>(Item->ifa_addr);
            if (::inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof Text))
                State.IPv4Address = QString::fromLatin1(Text);
        }
    }
    ::freeifaddrs(List);
    return States;
}

// An interface that has only IPv6 addresses counts as inactive here.
bool IsActive(const TInterfaceState& State) {
    return !(State.Flags & IFF_LOOPBACK) && (State.Flags & IFF_UP) && (State.Flags & IFF_RUNNING) &&
           !State.IPv4Address.isEmpty();
}

// The trimmed text of a sysfs attribute of Device. It is empty when the file cannot be opened,
// which a missing attribute and a missing device give alike.
QString SysValue(const QString& Device, const char* Name) {
    QFile File(QStringLiteral("/sys/class/net/") + Device + QLatin1Char('/') + QLatin1String(Name));
    if (!File.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(File.readAll()).trimmed();
}

bool SysExists(const QString& Device, const char* Name) {
    return QFileInfo::exists(QStringLiteral("/sys/class/net/") + Device + QLatin1Char('/') +
                             QLatin1String(Name));
}

// The tests run in order, so a wireless device whose type also reads 1 is named Wi-Fi. A type-1
// device without a "device" link is named virtual.
QString KindName(const QString& Device) {
    if (SysExists(Device, "wireless") || SysExists(Device, "phy80211"))
        return QStringLiteral("Wi-Fi");
    if (SysExists(Device, "bridge"))
        return QStringLiteral("Bridge");
    if (SysExists(Device, "tun_flags"))
        return QStringLiteral("VPN");
    if (SysValue(Device, "type") == QLatin1String("1"))
        return SysExists(Device, "device") ? QStringLiteral("Ethernet") : QStringLiteral("Virtual Ethernet");
    return QStringLiteral("Network Interface");
}

GVariant* CallSystemBus(GDBusConnection* Bus, const char* Path, const char* Interface, const char* Method,
                        GVariant* Arguments, const char* ReplyType) {
    // Synchronous, with a 500 ms limit and no auto-start. When NetworkManager is not running, the
    // call fails instead of starting it and returns nullptr. The caller owns the reply.
    return g_dbus_connection_call_sync(Bus, "org.freedesktop.NetworkManager", Path, Interface, Method,
                                       Arguments, G_VARIANT_TYPE(ReplyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       500, nullptr, nullptr);
}

// The property's value, unwrapped from the variant Get returns; nullptr when it cannot be read.
GVariant* GetProperty(GDBusConnection* Bus, const char* Path, const char* Interface, const char* Property) {
    GVariant* Reply = CallSystemBus(Bus, Path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", Interface, Property), "(v)");
    if (!Reply)
        return nullptr;
    GVariant* Value = nullptr;
    // "(v)" gives a new reference to the inner value, so Reply can be released here and the caller
    // unrefs Value.
    g_variant_get(Reply, "(v)", &Value);
    g_variant_unref(Reply);
    return Value;
}

// The name of the connection active on Device, as NetworkManager knows it; '' when it does not run.
QString NetworkManagerName(GDBusConnection* Bus, const QString& Device) {
    if (!Bus)
        return QString();
    GVariant* Reply =
        CallSystemBus(Bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                      "GetDeviceByIpIface", g_variant_new("(s)", Device.toUtf8().constData()), "(o)");
    if (!Reply)
        return QString();
    const gchar* DevicePath = nullptr;
    // "&o" borrows the path from Reply, so Reply is released only at the end, after the path's
    // last use.
    g_variant_get(Reply, "(&o)", &DevicePath);
    QString Name;
    if (GVariant* Active =
            GetProperty(Bus, DevicePath, "org.freedesktop.NetworkManager.Device", "ActiveConnection")) {
        if (g_variant_is_of_type(Active, G_VARIANT_TYPE_OBJECT_PATH)) {
            const gchar* ActivePath = g_variant_get_string(Active, nullptr);
            // The path "/" means no connection is active on the device.
            if (g_strcmp0(ActivePath, "/") != 0) {
                if (GVariant* Id = GetProperty(Bus, ActivePath,
                                               "org.freedesktop.NetworkManager.Connection.Active", "Id")) {
                    if (g_variant_is_of_type(Id, G_VARIANT_TYPE_STRING))
                        Name = QString::fromUtf8(g_variant_get_string(Id, nullptr));
                    g_variant_unref(Id);
                }
            }
        }
        g_variant_unref(Active);
    }
    g_variant_unref(Reply);
    return Name;
}

} // namespace

QList<TNetworkInterfaceInfo> ListNetworkInterfaces() {
    const QMap<QString, TInterfaceState> States = ReadInterfaceStates();
    // The kernel's own list of this network namespace, in index order.
    QList<QPair<int, QString>> Devices;
    if (struct if_nameindex* Names = ::if_nameindex()) {
        // The list ends at the entry whose index is 0.
        for (struct if_nameindex* Item = Names; Item->if_index != 0 && Item->if_name; ++Item)
            Devices.append({static_cast<int>(Item->if_index), QString::fromLocal8Bit(Item->if_name)});
        ::if_freenameindex(Names);
    }
    // Pairs sort by index first, so Result follows the kernel's index order.
    std::sort(Devices.begin(), Devices.end());
    // With no system bus, Bus is null: NetworkManagerName then gives '' and every device gets a
    // KindName.
    GDBusConnection* Bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    // A bus that goes away must not take the application with it.
    if (Bus)
        g_dbus_connection_set_exit_on_close(Bus, FALSE);
    QList<TNetworkInterfaceInfo> Result;
    for (const auto& [Index, Device] : Devices) {
        // A device that getifaddrs did not list gets a default state (no flags, no address), so it
        // is listed offline.
        const TInterfaceState State = States.value(Device);
        // A device is skipped when its loopback flag is set or when its sysfs type reads 772.
        if (State.Flags & IFF_LOOPBACK || SysValue(Device, "type") == QLatin1String("772"))
            continue;
        TNetworkInterfaceInfo Info;
        Info.Device = Device;
        Info.Name = NetworkManagerName(Bus, Device);
        if (Info.Name.isEmpty())
            Info.Name = KindName(Device);
        Info.IPv4Address = State.IPv4Address;
        Info.Online = IsActive(State);
        Result.append(Info);
    }
    if (Bus)
        g_object_unref(Bus);
    return Result;
}

// This reads only the getifaddrs states, with no sysfs or bus calls, and answers true at the first
// active one. When getifaddrs fails, the map is empty and the answer is false.
bool IsAnyNetworkInterfaceActive() {
    const QMap<QString, TInterfaceState> States = ReadInterfaceStates();
    for (const TInterfaceState& State : States)
        if (IsActive(State))
            return true;
    return false;
}
