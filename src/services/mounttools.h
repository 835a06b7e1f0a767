#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// Kinds of list entry. The ordinals are stored nowhere (files keep the identifier), but the share
// type combo boxes are filled in this order, so an item index equals the ordinal.
enum TNetworkShareType : int32_t {
    stSMB = 0,
    stAFP = 1,
    stNFS = 2,
    stWebDav = 3,
    stFTP = 4,
    stSSHFS = 5,
    stSSH = 6,
    stUndefined = 7,
    stUnused = 8,
    stSeparator = 9,
};

constexpr int ShareTypeCount = 10;
// What StrToShareType answers for a text that names no type.
constexpr int NoShareType = -1;

extern const char* const ShareTypeShortNames[ShareTypeCount];
extern const char* const ShareTypeDescriptions[ShareTypeCount];
// The kinds a user can choose: stSMB to stUndefined.
constexpr int ChoosableShareTypeCount = 8;

struct TNetworkShare {
    QString ShareGUID;
    bool isSeparatorLine = false;
    bool isEnabledInMenu = false;
    QString MenuName;
    bool autoMenuName = false;
    bool autoNameServerName = false;
    bool autoNamePath = false;
    bool autoNameType = false;
    bool autoNameWOL = false;
    bool IsMounted = false;
    QString MountPoint;
    bool WasMounted = false;
    bool RevealOnMount = false;
    QString URL;
    QString RemotePath;
    int32_t Port = 0;
    QString Domain;
    QString NFSOptions;
    QString SSHFSOptions;
    TNetworkShareType ShareType = stUndefined;
    bool UseSSL = false;
    bool UseVolumes = false;
    QString CustomMountPath;
    bool CustomIsMountPoint = false;
    bool UseLogin = false;
    QString Username;
    QString Password;
    QString FallbackServerGUID;
    bool AutoMount = false;
    bool AutoMountOnChange = false;
    bool AutoMountOnAppear = false;
    int32_t AutoMountOnAppearAttempts = 0;
    bool AutoMountOnAppearStop = false;
    bool AutoRunThisScript = false;
    QString AutoRunScript;
    bool WakeOnLAN = false;
    QString WOLMac;
    QString WOLBroadcast;
    int32_t WOLDelay = 0;
    int32_t WOLPort = 0;
    bool PingFirst = false;
};

// The user's ordered share list: the order of the share tree, the status-bar menu and the file.
using TNetworkShares = QList<TNetworkShare>;

// Carries one share's identity on a list item that stands for the share.
class TShareGUID {
public:
    explicit TShareGUID(const QString& AShareGUID) : ShareGUID(AShareGUID) {}
    QString ShareGUID;
};

// Settings globals: what a new share starts with. Changed by the preference loader and the
// settings page.
extern TNetworkShareType DefaultShareType;
extern bool DefaultUseVolumes;
extern bool DefaultEnabledInMenu;
extern QString DefaultMenuName;
extern QString DefaultCustomMountPath;
extern bool DefaultCustomIsMountPoint;
extern bool DefaultAutoMenuName;
extern bool DefaultAutoNameServerName;
extern bool DefaultAutoNamePath;
extern bool DefaultAutoNameType;
extern bool DefaultAutoNameWOL;
extern bool DefaultPingFirst;
extern QString DefaultNFSOptions;
extern QString SSHKeyFile;

// Puts every settings global back to its initial value (program start, and tests).
void ResetShareDefaults();

QString NewGUIDString();
int IndexOfShareGUID(const TNetworkShares& Shares, const QString& GUID);
int IndexOfFallbackUser(const TNetworkShares& Shares, const QString& GUID);
QString ShareNameOfGUID(const TNetworkShares& Shares, const QString& GUID);
void ReplaceFallbackGUID(TNetworkShares& Shares, const QString& OldGUID, const QString& NewGUID);
void InitShare(TNetworkShare& Share);
void InsertShare(TNetworkShares& Shares, int After, QString& NewGUID, int& NewIndex, bool IsSeparator);
void AppendShare(TNetworkShares& Shares, QString& NewGUID, int& NewIndex, bool IsSeparator);
void DeleteShare(TNetworkShares& Shares, TNetworkShare Share);
void SortSharesByName(TNetworkShares& Shares);
QString DumpShare(const TNetworkShares& Shares, int Index, const QString& Indent);
QString DumpAllShares(const TNetworkShares& Shares);

// The share's path as the server takes it: with a leading "/". The editor keeps one, but a
// hand-made or older preference file may not, and "server" + "homework" names another host.
QString RemotePathOnServer(const QString& RemotePath);

// The caption of a menu item that shows Name as it is: menus read "&" as the mark of a shortcut
// key, so each one is doubled. Tree nodes and labels show their text as it is and need none.
QString MenuCaption(const QString& Name);

QString ShareTypeToStr(TNetworkShareType Type);
// The short name of a type ("SMB", "WebDAV", ...); '' for a value outside the enumeration.
QString ShareTypeShortName(TNetworkShareType Type);
// The type whose identifier equals Text without regard to letter case, or NoShareType.
int StrToShareType(const QString& Text);
int DefaultPortOf(TNetworkShareType Type, bool UseSSL);
bool HasDefaultPort(TNetworkShareType Type);
bool IsMountableType(TNetworkShareType Type);
// True for the ten ordinals of TNetworkShareType.
bool IsValidShareType(int Ordinal);
