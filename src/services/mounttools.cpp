/*
 * Keeps the list of network shares: name tables for each share kind, process-wide defaults that
 * new shares take, and list edits that identify shares by GUID. Shares name their fallback server
 * by that GUID, so DeleteShare clears references to the removed share and the dump functions
 * resolve them through index lookups. The defaults are set by ResetShareDefaults during static
 * initialisation and copied by InitShare. Every lookup in the three tables is indexed by the
 * share-type ordinal and guarded by IsValidShareType.
 */
#include "mounttools.h"

#include <QHash>
#include <QUuid>

// The three tables share one order, in which entry N names share type N, so a new kind must go in
// the same place in each.
const char* const ShareTypeShortNames[ShareTypeCount] = {"SMB",   "AFP", "NFS",       "WebDAV", "FTP",
                                                         "SSHFS", "SSH", "Undefined", "Unused", "Separator"};

const char* const ShareTypeDescriptions[ShareTypeCount] = {
    "SMB Share (Windows Share - Server Message Block or CIFS)",
    "AFP Share (Apple Share - Apple Filing Protocol)",
    "NFS Share (Linux Share - Network File System)",
    "WebDAV Share (Web Distributed Authoring and Versioning)",
    "FTP Read Only Share (File Transfer Protocol)",
    "SSHFS Share (Secure Shell File System)",
    "SSH Shell (Secure Shell)",
    "Undefined",
    "Unused",
    "Separator",
};

namespace {

// The identifiers that ShareTypeToStr writes and StrToShareType reads back.
const char* const ShareTypeIdentifiers[ShareTypeCount] = {"stSMB",    "stAFP",      "stNFS", "stWebDav",
                                                          "stFTP",    "stSSHFS",    "stSSH", "stUndefined",
                                                          "stUnused", "stSeparator"};

// Shown in dumps in place of a stored password.
const QString PasswordMask = QStringLiteral("********");

QString BoolText(bool Value) {
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

// Names compare as zero-terminated byte strings, ignoring the case of ASCII letters only.
int CompareMenuNames(const QByteArray& A, const QByteArray& B) {
    const char* PA = A.constData();
    const char* PB = B.constData();
    while (true) {
        unsigned char CA = static_cast<unsigned char>(*PA++);
        unsigned char CB = static_cast<unsigned char>(*PB++);
        if (CA >= 'A' && CA <= 'Z')
            CA = CA - 'A' + 'a';
        if (CB >= 'A' && CB <= 'Z')
            CB = CB - 'A' + 'a';
        if (CA != CB || CA == 0)
            return int(CA) - int(CB);
    }
}

// Hoare-style quicksort over the inclusive range L..H. Keys is swapped along with Shares so each
// key stays beside its share. The pivot is copied because the swaps move elements. Shares with
// equal names may change their relative order.
void QuickSortByName(TNetworkShares& Shares, QList<QByteArray>& Keys, int L, int H) {
    int I = L;
    int J = H;
    const QByteArray Pivot = Keys[(L + H) / 2];
    do {
        while (CompareMenuNames(Keys[I], Pivot) < 0)
            ++I;
        while (CompareMenuNames(Pivot, Keys[J]) < 0)
            --J;
        if (I <= J) {
            Shares.swapItemsAt(I, J);
            Keys.swapItemsAt(I, J);
            ++I;
            --J;
        }
    } while (I <= J);
    if (L < J)
        QuickSortByName(Shares, Keys, L, J);
    if (I < H)
        QuickSortByName(Shares, Keys, I, H);
}

} // namespace

// Defaults copied into each share by InitShare; changing them affects only shares initialised
// afterwards.
TNetworkShareType DefaultShareType;
bool DefaultUseVolumes;
bool DefaultEnabledInMenu;
QString DefaultMenuName;
QString DefaultCustomMountPath;
bool DefaultCustomIsMountPoint;
bool DefaultAutoMenuName;
bool DefaultAutoNameServerName;
bool DefaultAutoNamePath;
bool DefaultAutoNameType;
bool DefaultAutoNameWOL;
bool DefaultPingFirst;
QString DefaultNFSOptions;
QString SSHKeyFile;

// Sets the defaults to their starting values; also run once at static initialisation below.
void ResetShareDefaults() {
    DefaultShareType = stUndefined;
    DefaultUseVolumes = true;
    // A share the user has just given a kind belongs in the menu unless the user says otherwise.
    DefaultEnabledInMenu = true;
    DefaultMenuName = QStringLiteral("[undefined]");
    DefaultCustomMountPath = QStringLiteral("~/Mountpoints/");
    DefaultCustomIsMountPoint = false;
    DefaultAutoMenuName = true;
    DefaultAutoNameServerName = true;
    DefaultAutoNamePath = true;
    DefaultAutoNameType = false;
    DefaultAutoNameWOL = false;
    DefaultPingFirst = false;
    DefaultNFSOptions = QStringLiteral("nfc");
    SSHKeyFile = QStringLiteral("~/.ssh/id_rsa");
}

namespace {
// The globals hold their initial values from program start.
const bool DefaultsInitialised = (ResetShareDefaults(), true);
} // namespace

// Upper-case text with braces; a null UUID gives an empty string.
QString NewGUIDString() {
    const QUuid Id = QUuid::createUuid();
    if (Id.isNull())
        return QString();
    return Id.toString(QUuid::WithBraces).toUpper();
}

// Linear search returning the first match, or -1.
int IndexOfShareGUID(const TNetworkShares& Shares, const QString& GUID) {
    for (int I = 0; I < Shares.size(); ++I)
        if (Shares[I].ShareGUID == GUID)
            return I;
    return -1;
}

// The first share whose fallback is GUID, or -1.
int IndexOfFallbackUser(const TNetworkShares& Shares, const QString& GUID) {
    for (int I = 0; I < Shares.size(); ++I)
        if (Shares[I].FallbackServerGUID == GUID)
            return I;
    return -1;
}

QString ShareNameOfGUID(const TNetworkShares& Shares, const QString& GUID) {
    const int Index = IndexOfShareGUID(Shares, GUID);
    return Index < 0 ? QStringLiteral("(none)") : Shares[Index].MenuName;
}

// An empty NewGUID clears every reference to OldGUID.
void ReplaceFallbackGUID(TNetworkShares& Shares, const QString& OldGUID, const QString& NewGUID) {
    for (TNetworkShare& Share : Shares)
        if (Share.FallbackServerGUID == OldGUID)
            Share.FallbackServerGUID = NewGUID;
}

void InitShare(TNetworkShare& Share) {
    // Only WasMounted survives the reset; every other field, including the GUID, is replaced.
    const bool KeepWasMounted = Share.WasMounted;
    Share = TNetworkShare();
    Share.WasMounted = KeepWasMounted;
    Share.ShareGUID = NewGUIDString();
    Share.isSeparatorLine = false;
    // A share is hidden while the default kind is stUndefined, whatever DefaultEnabledInMenu says;
    // with the reset defaults that gives false.
    Share.isEnabledInMenu = DefaultEnabledInMenu && DefaultShareType != stUndefined;
    Share.MenuName = DefaultMenuName;
    Share.autoMenuName = DefaultAutoMenuName;
    Share.autoNameServerName = DefaultAutoNameServerName;
    Share.autoNamePath = DefaultAutoNamePath;
    Share.autoNameType = DefaultAutoNameType;
    Share.autoNameWOL = DefaultAutoNameWOL;
    Share.IsMounted = false;
    Share.MountPoint.clear();
    Share.RevealOnMount = false;
    Share.Port = -1;
    Share.NFSOptions = DefaultNFSOptions;
    Share.ShareType = DefaultShareType;
    Share.UseSSL = true;
    Share.UseVolumes = DefaultUseVolumes;
    Share.CustomMountPath = DefaultCustomMountPath;
    Share.CustomIsMountPoint = DefaultCustomIsMountPoint;
    Share.UseLogin = false;
    Share.AutoMount = false;
    Share.AutoMountOnChange = false;
    Share.AutoMountOnAppear = false;
    Share.AutoMountOnAppearAttempts = 0;
    Share.AutoMountOnAppearStop = false;
    Share.AutoRunThisScript = false;
    Share.WakeOnLAN = false;
    Share.WOLMac = QStringLiteral("00:00:00:00:00:00");
    Share.WOLBroadcast = QStringLiteral("255.255.255.255");
    Share.WOLDelay = 0;
    Share.WOLPort = 9;
    Share.PingFirst = DefaultPingFirst;
}

void InsertShare(TNetworkShares& Shares, int After, QString& NewGUID, int& NewIndex, bool IsSeparator) {
    // Appends, then moves the new share just after After when After names an existing share (0 to
    // Count - 2 before the append). With three shares and After 0, Count is 4 and the share moves
    // from 3 to 1; -1 or an index beyond the list leaves it at the end.
    Shares.append(TNetworkShare());
    const int Count = Shares.size();
    int N = Count - 1;
    if (After >= 0 && After <= Count - 2) {
        N = After + 1;
        Shares.move(Count - 1, N);
    }
    TNetworkShare& Share = Shares[N];
    // The new share comes from TNetworkShare() and gets a fresh GUID here.
    InitShare(Share);
    Share.isSeparatorLine = IsSeparator;
    if (IsSeparator) {
        Share.MenuName.clear();
        Share.ShareType = stSeparator;
        // A separator has no kind to choose and no box that shows it in the menu: made hidden, it
        // would never appear.
        Share.isEnabledInMenu = true;
    }
    NewGUID = Share.ShareGUID;
    NewIndex = N;
}

void AppendShare(TNetworkShares& Shares, QString& NewGUID, int& NewIndex, bool IsSeparator) {
    InsertShare(Shares, -1, NewGUID, NewIndex, IsSeparator);
}

void DeleteShare(TNetworkShares& Shares, TNetworkShare Share) {
    // Share is taken by value, so its GUID stays valid after removeAt even when the caller passed
    // an element of Shares. Only the first share with that GUID is removed.
    const int Index = IndexOfShareGUID(Shares, Share.ShareGUID);
    if (Index < 0)
        return;
    Shares.removeAt(Index);
    ReplaceFallbackGUID(Shares, Share.ShareGUID, QString());
}

void SortSharesByName(TNetworkShares& Shares) {
    if (Shares.size() < 2)
        return;
    QList<QByteArray> Keys;
    // Each name is converted to UTF-8 once, not on every comparison.
    Keys.reserve(Shares.size());
    for (const TNetworkShare& Share : std::as_const(Shares))
        Keys.append(Share.MenuName.toUtf8());
    QuickSortByName(Shares, Keys, 0, int(Shares.size()) - 1);
}

namespace {

// FallbackIndex(GUID) gives the index of the fallback server's share, or -1.
template <typename TFind>
QString DumpShareWith(const TNetworkShares& Shares, int Index, const QString& Indent, TFind&& FallbackIndex) {
    // An index outside the list gives an empty text.
    if (Index < 0 || Index >= Shares.size())
        return QString();
    const TNetworkShare& S = Shares[Index];
    QString Text;
    auto Line = [&](const char* Label, const QString& Value) {
        Text += Indent + QLatin1String(Label) + Value + QLatin1Char('\n');
    };
    auto Flag = [&](const char* Label, bool Value) { Line(Label, BoolText(Value)); };
    auto Number = [&](const char* Label, int Value) { Line(Label, QString::number(Value)); };
    Line("ShareGUID: ", S.ShareGUID);
    Flag("isSeparatorLine: ", S.isSeparatorLine);
    Flag("isEnabledInMenu: ", S.isEnabledInMenu);
    Line("Menuname: ", S.MenuName);
    Flag("autoMenuName: ", S.autoMenuName);
    Flag("autoNameServerName: ", S.autoNameServerName);
    Flag("autoNamePath: ", S.autoNamePath);
    Flag("autoNameType: ", S.autoNameType);
    Flag("autoNameWOL: ", S.autoNameWOL);
    Line("URL:", S.URL);
    Line("RemotePath:", S.RemotePath);
    Line("NFSOptions:", S.NFSOptions);
    Line("SSHFSOptions:", S.SSHFSOptions);
    Line("ShareType: ", ShareTypeToStr(S.ShareType));
    Number("Port: ", S.Port);
    Flag("UseSSL: ", S.UseSSL);
    Line("Domain:", S.Domain);
    // The MountPathType line shows UseVolumes.
    Flag("MountPathType: ", S.UseVolumes);
    Line("CustomMountPath: ", S.CustomMountPath);
    Flag("CustomIsMountPoint:", S.CustomIsMountPoint);
    Flag("UseLogin: ", S.UseLogin);
    Line("Username: ", S.Username);
    // The password is never written out: a stored one shows as the mask, an empty one as nothing.
    Line("Password: ", S.Password.isEmpty() ? QString() : PasswordMask);
    Flag("AutoMount: ", S.AutoMount);
    Flag("AutoMountOnChange: ", S.AutoMountOnChange);
    Flag("AutoMountOnAppear: ", S.AutoMountOnAppear);
    Number("AutoMountOnAppearAttempts: ", S.AutoMountOnAppearAttempts);
    Flag("AutoMountOnAppearStop: ", S.AutoMountOnAppearStop);
    Line("AutoRunScript: ", S.AutoRunScript);
    Flag("WakeOnLAN: ", S.WakeOnLAN);
    Line("WOLMac: ", S.WOLMac);
    Line("WOLBroadcast: ", S.WOLBroadcast);
    Number("WOLDelay: ", S.WOLDelay);
    Number("WOLPort: ", S.WOLPort);
    Flag("PingFirst: ", S.PingFirst);
    if (S.FallbackServerGUID.isEmpty()) {
        Line("FallbackServerGUID: ", QStringLiteral("(none)"));
    } else {
        Line("FallbackServerGUID: ", S.FallbackServerGUID);
        const int Fallback = FallbackIndex(S.FallbackServerGUID);
        // "(unknown)" when the GUID is set but no share in the list has it.
        Line("FallbackServerName: ", Fallback < 0 ? QStringLiteral("(unknown)") : Shares[Fallback].MenuName);
    }
    return Text;
}

} // namespace

QString DumpShare(const TNetworkShares& Shares, int Index, const QString& Indent) {
    // One linear search per fallback.
    return DumpShareWith(Shares, Index, Indent,
                         [&Shares](const QString& GUID) { return IndexOfShareGUID(Shares, GUID); });
}

QString DumpAllShares(const TNetworkShares& Shares) {
    // Every share names its fallback by GUID: found in an index, not by a search per share.
    QHash<QString, int> IndexOf;
    IndexOf.reserve(Shares.size());
    // Inserted from the end, so for a duplicated GUID the lowest index wins, matching the first
    // match of IndexOfShareGUID.
    for (int I = int(Shares.size()) - 1; I >= 0; --I)
        IndexOf.insert(Shares[I].ShareGUID, I);
    const auto Fallback = [&IndexOf](const QString& GUID) { return IndexOf.value(GUID, -1); };
    QString Text;
    for (int I = 0; I < Shares.size(); ++I) {
        // Each share's block is wrapped in line feeds, with one extra line feed between blocks.
        if (!Text.isEmpty())
            Text += QLatin1Char('\n');
        Text += QLatin1Char('\n') + DumpShareWith(Shares, I, QStringLiteral("      "), Fallback) +
                QLatin1Char('\n');
    }
    return Text;
}

QString RemotePathOnServer(const QString& RemotePath) {
    // "share" gives "/share"; an empty path gives "/".
    return RemotePath.startsWith(QLatin1Char('/')) ? RemotePath : QLatin1Char('/') + RemotePath;
}

QString MenuCaption(const QString& Name) {
    QString Caption = Name;
    // Doubling each "&" makes the menu show the character instead of taking it as a shortcut
    // marker.
    return Caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool IsValidShareType(int Ordinal) {
    return Ordinal >= 0 && Ordinal < ShareTypeCount;
}

QString ShareTypeToStr(TNetworkShareType Type) {
    // A value outside the enumeration cannot come from our own code, but a table lookup must never
    // leave its table.
    if (!IsValidShareType(Type))
        return QString::fromLatin1(ShareTypeIdentifiers[stUndefined]);
    return QString::fromLatin1(ShareTypeIdentifiers[Type]);
}

QString ShareTypeShortName(TNetworkShareType Type) {
    // Empty for an out-of-range value.
    return IsValidShareType(Type) ? QString::fromLatin1(ShareTypeShortNames[Type]) : QString();
}

int StrToShareType(const QString& Text) {
    // Identifiers are ASCII: only ASCII letters are compared without case, so no other character
    // can fold onto one of them.
    const auto AsciiLower = [](char16_t C) {
        return (C >= u'A' && C <= u'Z') ? char16_t(C - u'A' + u'a') : C;
    };
    for (int I = 0; I < ShareTypeCount; ++I) {
        const QLatin1String Identifier(ShareTypeIdentifiers[I]);
        // Only identifiers of the same length are compared, so "STSMB" gives 0 but "stSMBx"
        // matches none and gives NoShareType.
        if (Text.size() != Identifier.size())
            continue;
        bool Same = true;
        for (qsizetype K = 0; K < Text.size() && Same; ++K)
            Same = AsciiLower(Text[K].unicode()) == AsciiLower(char16_t(uchar(Identifier[K].toLatin1())));
        if (Same)
            return I;
    }
    return NoShareType;
}

// 0 means the kind has no standard port: SMB, AFP, NFS and the non-share kinds.
int DefaultPortOf(TNetworkShareType Type, bool UseSSL) {
    switch (Type) {
    case stWebDav:
        return UseSSL ? 443 : 80;
    case stFTP:
        return 21;
    case stSSHFS:
    case stSSH:
        return 22;
    default:
        return 0;
    }
}

bool HasDefaultPort(TNetworkShareType Type) {
    // UseSSL only changes the WebDAV port, which is non-zero either way.
    return DefaultPortOf(Type, true) != 0;
}

bool IsMountableType(TNetworkShareType Type) {
    // A range in the table order: SMB, AFP, NFS, WebDAV and FTP are mountable; SSHFS, SSH and the
    // later kinds are not.
    return Type >= stSMB && Type <= stFTP;
}
