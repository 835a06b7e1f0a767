/*
 * Tests the mount-state functions through Qt Test: splitting a mount source into server, port,
 * path and user, mapping file-system type names to share kinds, matching mount-table entries to
 * configured shares, the text report RefreshMountStates returns, auto-run scripts on newly mounted
 * shares, and unmount error texts. init installs a mount-table source that returns the Table
 * member at each call, and a notification hook that records into Notifications. cleanup removes
 * every hook again. Most tests follow the same pattern: assign Table, call RefreshMountStates on a
 * share list, then check the returned report and the IsMounted, WasMounted and MountPoint fields
 * the refresh writes back into the shares.
 */
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

namespace {

using TestSupport::TEnvironmentValue;

// Opens the file WriteOnly, so an existing file is truncated. If the file cannot be opened,
// nothing is written and no error is raised; the calling test only notices later, through a marker
// file that never appears.
void WriteScript(const QString& Path, const QString& Text) {
    QFile File(Path);
    if (File.open(QIODevice::WriteOnly))
        File.write(Text.toUtf8());
}

// Fills only the four fields the tests vary and leaves the rest of the default-constructed entry
// alone. Flags defaults to 0 and is printed after the type name in the report, as in "smbfs - 24".
TMountEntry Entry(const QString& From, const QString& MountPoint, const QString& Type, uint32_t Flags = 0) {
    TMountEntry E;
    E.FromName = From;
    E.MountPoint = MountPoint;
    E.FSTypeName = Type;
    E.Flags = Flags;
    return E;
}

// Starts from InitShare, so every other field holds the module's default. The share is enabled in
// the menu, because a disabled share is never matched (see the "disabled" row). MenuName becomes
// URL + Path, so an SSH share with URL "keys.example" and an empty path is named "keys.example" in
// its script notification.
TNetworkShare Share(TNetworkShareType Type, const QString& URL, const QString& Path,
                    const QString& User = {}) {
    TNetworkShare S;
    InitShare(S);
    S.isEnabledInMenu = true;
    S.ShareType = Type;
    S.URL = URL;
    S.RemotePath = Path;
    S.Username = User;
    S.MenuName = URL + Path;
    return S;
}

} // namespace

// Registers both structs as meta-types, so QTest::addColumn and QFETCH can carry them as columns
// of data-driven tests.
Q_DECLARE_METATYPE(TMountEntry)
Q_DECLARE_METATYPE(TNetworkShare)

class TestMountState : public QObject {
    Q_OBJECT

    TMountTable Table;
    // Each entry is Subtitle, a bar, then Text, so a single string comparison checks both parts of
    // a notification.
    QStringList Notifications;

    // One SMB share, mounted in the table, that runs Script when it is newly mounted.
    TNetworkShares MountedWithScript(const QString& Script, const QString& Name) {
        // The table entry "//nas/a" matches this share's server and path, so the next refresh sees
        // the share as newly mounted. Assigning Table replaces any earlier entries.
        TNetworkShares Shares{Share(stSMB, "nas", "/a")};
        Shares[0].AutoRunThisScript = true;
        Shares[0].AutoRunScript = Script;
        Shares[0].MenuName = Name;
        Table = {Entry("//nas/a", "/Volumes/a", "smbfs")};
        return Shares;
    }

private slots:
    // Runs before every test function and every data row. The lambda returns Table by value at
    // each call, so a test changes the mounts between refreshes simply by reassigning Table.
    void init() {
        ResetShareDefaults();
        Table.clear();
        Notifications.clear();
        SetMountTableSource([this] { return Table; });
        SetScriptNotification([this](const QString& Subtitle, const QString& Text) {
            Notifications << Subtitle + QLatin1Char('|') + Text;
        });
    }
    // Clears every hook and sets the time limit back to 0 after each test. Without this, a later
    // refresh would call lambdas that captured a test's locals by reference, such as Asked or Log,
    // after those locals have gone.
    void cleanup() {
        SetLogFunction({});
        SetScriptTimeLimit(0);
        SetSSHSessionProbe({});
        SetMountTableSource({});
        SetScriptNotification({});
    }

    // The rows show the parsing rules. Percent escapes in the path are decoded ("%20" becomes a
    // space). A user before "@" is kept, with anything after a colon in it dropped ("GUEST:" gives
    // "GUEST"). A missing path becomes "/". A bracketed IPv6 host loses its brackets but keeps its
    // inner colons.
    void splitSource_data() {
        QTest::addColumn<QString>("From");
        QTest::addColumn<QStringList>("Parts"); // server, port, path, user
        QTest::newRow("smb with user")
            << "//media@nas/Public%20Files" << QStringList{"nas", "", "/Public Files", "media"};
        // In the host:path form the colon separates the host from the path, not from a port, so
        // Port stays empty.
        QTest::newRow("nfs") << "nas:/export/data" << QStringList{"nas", "", "/export/data", ""};
        QTest::newRow("port") << "//nas:1445/share" << QStringList{"nas", "1445", "/share", ""};
        QTest::newRow("user with colon") << "//GUEST:@nas/share" << QStringList{"nas", "", "/share", "GUEST"};
        // With no path after the server, Path is "/" rather than empty.
        QTest::newRow("no path") << "//nas" << QStringList{"nas", "", "/", ""};
        QTest::newRow("ftp url") << "ftp://bob@127.0.0.1:2121/"
                                 << QStringList{"127.0.0.1", "2121", "/", "bob"};
        // Same host:path form as NFS, with a user in front; the path's "%20" is decoded as well.
        QTest::newRow("sshfs") << "alice@host:/srv/my%20files"
                               << QStringList{"host", "", "/srv/my files", "alice"};
        // An IPv6 literal's colons are not its port's.
        QTest::newRow("smb at an IPv6 literal")
            << "//bob@[fe80::1]:4455/public/" << QStringList{"fe80::1", "4455", "/public/", "bob"};
        QTest::newRow("nfs at an IPv6 literal") << "[::1]:/export" << QStringList{"::1", "", "/export", ""};
        QTest::newRow("sshfs at an IPv6 literal") << "alice@[::1]:/" << QStringList{"::1", "", "/", "alice"};
        QTest::newRow("ftp at an IPv6 literal, no port")
            << "ftp://[2001:db8::7]/" << QStringList{"2001:db8::7", "", "/", ""};
    }
    // All four fields are compared as one list, so a failing row prints every part side by side.
    void splitSource() {
        QFETCH(QString, From);
        QFETCH(QStringList, Parts);
        const TMountSource Source = SplitMountSource(From);
        QCOMPARE((QStringList{Source.Server, Source.Port, Source.Path, Source.User}), Parts);
    }

    // The mapping is case-sensitive: "SMBFS" gives stUndefined. Both osxfuse and sshfs give
    // stSSHFS. Any other name, FUSE ones included, gives stUndefined. Kinds are carried as int
    // because only TMountEntry and TNetworkShare are declared as meta-types.
    void typeMapping_data() {
        QTest::addColumn<QString>("FSType");
        QTest::addColumn<int>("Kind");
        QTest::newRow("smbfs") << "smbfs" << int(stSMB);
        QTest::newRow("ftp") << "ftp" << int(stFTP);
        QTest::newRow("nfs") << "nfs" << int(stNFS);
        QTest::newRow("afpfs") << "afpfs" << int(stAFP);
        QTest::newRow("webdav") << "webdav" << int(stWebDav);
        QTest::newRow("osxfuse") << "osxfuse" << int(stSSHFS);
        QTest::newRow("sshfs") << "sshfs" << int(stSSHFS);
        QTest::newRow("exact case") << "SMBFS" << int(stUndefined);
        QTest::newRow("other") << "fuse.rclone" << int(stUndefined);
    }
    void typeMapping() {
        QFETCH(QString, FSType);
        QFETCH(int, Kind);
        QCOMPARE(int(ShareTypeOfFSType(FSType)), Kind);
    }

    // The report, byte for byte, with a matched SMB share, an unmatched NFS mount and an SSHFS mount.
    void reportFormat() {
        TNetworkShares Shares{Share(stSMB, "nas", "/Public Files", "media"),
                              Share(stSSHFS, "host", "/srv", "alice")};
        // The password changes the SSHFS block's mount-type line to "(Login with Password)". The
        // SMB block carries no login note at all.
        Shares[1].Password = "secret";
        // Flags 24 and 1 appear verbatim in the mount-type lines. The NFS entry matches no
        // configured share, so its block has no "In list" line, and its missing user prints
        // "(guest)".
        Table = {Entry("//media@nas/Public%20Files", "/Volumes/Public Files", "smbfs", 24),
                 Entry("nas:/export/data", "/Volumes/data", "nfs", 1),
                 Entry("alice@host:/srv", "/home/me/Mountpoints/srv (host)", "sshfs", 24)};
        // Blocks follow table order and are separated by one blank line, with no newline after the
        // last block.
        const QString Report = RefreshMountStates(Shares);
        const QString Expected = QStringLiteral(" -> Server     : nas (//media@nas/Public%20Files)\n"
                                                "    Port       : (default)\n"
                                                "    Path       : /Public Files\n"
                                                "    User       : media\n"
                                                "    Mountpoint : /Volumes/Public Files\n"
                                                "    Mount Type : SMB (smbfs - 24)\n"
                                                "    In list    : Yes\n"
                                                "\n"
                                                " -> Server     : nas (nas:/export/data)\n"
                                                "    Port       : (default)\n"
                                                "    Path       : /export/data\n"
                                                "    User       : (guest)\n"
                                                "    Mountpoint : /Volumes/data\n"
                                                "    Mount Type : NFS (nfs - 1)\n"
                                                "\n"
                                                " -> Server     : host (alice@host:/srv)\n"
                                                "    Port       : (default)\n"
                                                "    Path       : /srv\n"
                                                "    User       : alice\n"
                                                "    Mountpoint : /home/me/Mountpoints/srv (host)\n"
                                                "    Mount Type : SSHFS (sshfs - 24) (Login with Password)\n"
                                                "    In list    : Yes");
        QCOMPARE(Report, Expected);
        // Only matched shares get IsMounted and the mount's MountPoint written back.
        QVERIFY(Shares[0].IsMounted);
        QCOMPARE(Shares[0].MountPoint, QStringLiteral("/Volumes/Public Files"));
        QVERIFY(Shares[1].IsMounted);
    }

    // SSH sessions come first, in list order; only enabled SSH shares are asked about.
    void sshSessionBlocks() {
        // Three SSH shares and one SMB share. The fourth share is disabled below, which keeps it
        // from being probed at all.
        TNetworkShares Shares{Share(stSSH, "shell.example", "", "root"), Share(stSMB, "nas", "/a"),
                              Share(stSSH, "keys.example", "", "me"), Share(stSSH, "off.example", "", "x")};
        // A set port is printed literally; a share without one shows "(default)".
        Shares[0].Port = 22;
        Shares[0].Password = "pw";
        Shares[2].Port = 2222;
        Shares[3].isEnabledInMenu = false;
        QStringList Asked;
        SetSSHSessionProbe([&Asked](const TNetworkShare& S) {
            Asked << S.URL;
            return true;
        });
        Table = {Entry("//nas/a", "/Volumes/a", "smbfs", 24)};
        const QString Report = RefreshMountStates(Shares);
        // The probe is called in list order, and only for enabled SSH shares: the SMB share and
        // the disabled one are skipped.
        QCOMPARE(Asked, (QStringList{"shell.example", "keys.example"}));
        // SSH blocks come before every mount block, even though the SMB share sits between them in
        // the list. Their server is followed by "(SSH)" instead of a source, and Path and
        // Mountpoint read N/A. A share with a password shows "Login with Password"; one without
        // shows "Login with SSH Keys".
        QCOMPARE(Report, QStringLiteral(" -> Server     : shell.example (SSH)\n"
                                        "    Port       : 22\n"
                                        "    Path       : N/A\n"
                                        "    User       : root\n"
                                        "    Mountpoint : N/A\n"
                                        "    Mount Type : SSH (Login with Password)\n"
                                        "    In list    : Yes\n"
                                        "\n"
                                        " -> Server     : keys.example (SSH)\n"
                                        "    Port       : 2222\n"
                                        "    Path       : N/A\n"
                                        "    User       : me\n"
                                        "    Mountpoint : N/A\n"
                                        "    Mount Type : SSH (Login with SSH Keys)\n"
                                        "    In list    : Yes\n"
                                        "\n"
                                        " -> Server     : nas (//nas/a)\n"
                                        "    Port       : (default)\n"
                                        "    Path       : /a\n"
                                        "    User       : (guest)\n"
                                        "    Mountpoint : /Volumes/a\n"
                                        "    Mount Type : SMB (smbfs - 24)\n"
                                        "    In list    : Yes"));
        // A probe that returns true counts as mounted, while the disabled share stays unmounted.
        QVERIFY(Shares[0].IsMounted && Shares[2].IsMounted && !Shares[3].IsMounted);
        // A session that has just opened runs its script like a new mount.
        Shares[2].AutoRunThisScript = true;
        Shares[2].AutoRunScript = "/bin/true";
        // With the probe now returning false, the session counts as closed, so the next true
        // result is a change to mounted.
        SetSSHSessionProbe([](const TNetworkShare&) { return false; });
        RefreshMountStates(Shares);
        QVERIFY(!Shares[2].IsMounted);
        SetSSHSessionProbe([](const TNetworkShare&) { return true; });
        RefreshMountStates(Shares);
        // Exactly one notification is recorded. The first refresh ran before any script was set,
        // and the refresh with the closed session posts nothing; only the reopening posts one,
        // naming the share by its MenuName.
        QCOMPARE(Notifications, QStringList{"Drovana|AutoRunScript executed for keys.example"});
    }

    // With no table entries the report is this fixed sentence, whether the share list is empty or
    // not.
    void noMounts() {
        TNetworkShares Shares{Share(stSMB, "nas", "/x")};
        QCOMPARE(RefreshMountStates(Shares), QStringLiteral("No mounted volumes found."));
        TNetworkShares Empty;
        QCOMPARE(RefreshMountStates(Empty), QStringLiteral("No mounted volumes found."));
    }

    // Rows that must be ignored: an entry flagged mfLocal even though its type is smbfs, an
    // automounter map, and mount points inside Time Machine folders.
    void skippedEntries_data() {
        QTest::addColumn<TMountEntry>("Mount");
        QTest::newRow("local") << Entry("/dev/sda1", "/Volumes/disk", "smbfs", mfLocal);
        QTest::newRow("automounter map") << Entry("map -hosts", "/net", "autofs");
        QTest::newRow("time machine")
            << Entry("//nas/tm", "/Volumes/com.apple.TimeMachine.localsnapshots/x", "smbfs");
        QTest::newRow("time machine folder") << Entry("//nas/tm", "/Volumes/.timemachine/nas/x", "smbfs");
    }
    void skippedEntries() {
        QFETCH(TMountEntry, Mount);
        // The share's server and path match the "//nas/tm" sources, so only the skip rules keep
        // these entries from matching.
        TNetworkShares Shares{Share(stSMB, "nas", "/tm")};
        Table = {Mount};
        QCOMPARE(RefreshMountStates(Shares), QStringLiteral("No mounted volumes found."));
        QVERIFY(!Shares[0].IsMounted);
    }

    // Each row pairs one share with one table entry and states whether the refresh should take
    // that entry for the share.
    void matching_data() {
        QTest::addColumn<TNetworkShare>("Candidate");
        QTest::addColumn<TMountEntry>("Mount");
        QTest::addColumn<bool>("Mounted");
        const TMountEntry SMB = Entry("//media@nas/Public%20Files", "/Volumes/Public Files", "smbfs");
        // Server, the decoded path and the user all agree.
        QTest::newRow("smb match") << Share(stSMB, "nas", "/Public Files", "media") << SMB << true;
        // For SMB a different user is enough to reject the match.
        QTest::newRow("smb other user") << Share(stSMB, "nas", "/Public Files", "other") << SMB << false;
        // SMB tells neither servers nor share names apart by case; GVfs shows share names in lower
        // case, a cifs mount as they were typed. What lies below the share keeps its case, and so
        // do the servers and paths of the other kinds.
        QTest::newRow("smb server case") << Share(stSMB, "NAS", "/Public Files", "media") << SMB << true;
        // The share name is compared without case, even with the mount's port and trailing slash
        // present.
        QTest::newRow("smb share name in lower case")
            << Share(stSMB, "127.0.0.1", "/Projects Archive 2024")
            << Entry("//127.0.0.1:4455/projects%20archive%202024/",
                     "/run/user/0/gvfs/smb-share:port=4455,server=127.0.0.1,share=projects archive 2024",
                     "smbfs")
            << true;
        QTest::newRow("smb share name typed otherwise")
            << Share(stSMB, "nas", "/photos") << Entry("//NAS/Photos", "/mnt/p", "smbfs") << true;
        // Below the share name, case must match exactly.
        QTest::newRow("smb folder below the share in another case")
            << Share(stSMB, "nas", "/Photos/Raw") << Entry("//nas/photos/raw", "/mnt/p", "smbfs") << false;
        QTest::newRow("smb folder below the share as stored")
            << Share(stSMB, "nas", "/Photos/Raw") << Entry("//nas/photos/Raw", "/mnt/p", "smbfs") << true;
        // The case-blind comparison still covers the whole share-name segment, so a longer name
        // does not match.
        QTest::newRow("smb longer share name in another case")
            << Share(stSMB, "nas", "/share") << Entry("//nas/SHAREX", "/v", "smbfs") << false;
        // NFS export paths keep their case.
        QTest::newRow("nfs export case")
            << Share(stNFS, "nas", "/Export") << Entry("nas:/export", "/v", "nfs") << false;
        // FTP server names keep their case, unlike SMB's.
        QTest::newRow("ftp server case")
            << Share(stFTP, "NAS", "") << Entry("ftp://nas/", "/v", "ftp") << false;
        // The share's kind must equal the kind derived from the entry's type.
        QTest::newRow("smb kind differs") << Share(stAFP, "nas", "/Public Files", "media") << SMB << false;
        TNetworkShare Disabled = Share(stSMB, "nas", "/Public Files", "media");
        Disabled.isEnabledInMenu = false;
        QTest::newRow("disabled") << Disabled << SMB << false;
        const TMountEntry NFS = Entry("nas:/export/data", "/Volumes/data", "nfs");
        // NFS and, below, WebDAV matches ignore the user in the source.
        QTest::newRow("nfs any user") << Share(stNFS, "nas", "/export/data", "someone") << NFS << true;
        const TMountEntry Trailing = Entry("//nas/share/", "/Volumes/share", "smbfs");
        // One trailing slash on the mount's path is accepted.
        QTest::newRow("path with slash added") << Share(stSMB, "nas", "/share") << Trailing << true;
        // A stored path without a leading slash is read as if it had one.
        QTest::newRow("path stored without slash")
            << Share(stSMB, "nas", "Public Files", "media") << SMB << true;
        QTest::newRow("path stored without slash, slash added")
            << Share(stSMB, "nas", "share") << Trailing << true;
        // The slack only applies to the mount's side: a stored trailing slash does not match a
        // path without one.
        QTest::newRow("path with two slashes")
            << Share(stSMB, "nas", "/share/") << Entry("//nas/share", "/v", "smbfs") << false;
        // Only a "/" may follow the share's path, nothing else.
        QTest::newRow("longer share name")
            << Share(stSMB, "nas", "/share") << Entry("//nas/shareX", "/v", "smbfs") << false;
        // Even a "/" followed by more text is rejected; only a final single slash is allowed.
        QTest::newRow("folder inside the share")
            << Share(stSMB, "nas", "/share") << Entry("//nas/share/x", "/v", "smbfs") << false;
        QTest::newRow("shorter share name")
            << Share(stSMB, "nas", "/shareX") << Entry("//nas/share", "/v", "smbfs") << false;
        QTest::newRow("longer nfs export")
            << Share(stNFS, "nas", "/export/data") << Entry("nas:/export/data2", "/v", "nfs") << false;
        const TMountEntry FTP = Entry("ftp://127.0.0.1:2121/", "/run/gvfs/ftp", "fuse.rclone");
        QTest::newRow("ftp by source name") << Share(stFTP, "127.0.0.1", "") << FTP << true;
        const TMountEntry DAV = Entry("http://bob@127.0.0.1:8080/", "/run/gvfs/dav", "webdav");
        QTest::newRow("webdav any user") << Share(stWebDav, "127.0.0.1", "/") << DAV << true;
        // Entry sets FSTypeName directly, so "cifs" stays undefined here. A cifs line read through
        // ParseMountInfo, as in defaultSMBPortInReport, is expected to match.
        QTest::newRow("undefined type")
            << Share(stSMB, "nas", "/share") << Entry("//nas/share", "/v", "cifs") << false;
        // A share at an IPv6 literal, stored with or without brackets, is found at that server.
        const TMountEntry SixGvfs = Entry(
            "//[::1]:4455/public/", "/run/user/0/gvfs/smb-share:port=4455,server=::1,share=public", "smbfs");
        // Stored without brackets, the server equals the host split from "[::1]".
        QTest::newRow("smb at an IPv6 literal") << Share(stSMB, "::1", "/public") << SixGvfs << true;
        // Brackets around a stored IPv6 server are ignored.
        QTest::newRow("smb at an IPv6 literal in brackets")
            << Share(stSMB, "[::1]", "/public") << SixGvfs << true;
        QTest::newRow("smb at another IPv6 literal") << Share(stSMB, "::2", "/public") << SixGvfs << false;
        QTest::newRow("sshfs at an IPv6 literal")
            << Share(stSSHFS, "fe80::1", "/", "bob") << Entry("bob@[fe80::1]:/", "/mnt/s", "sshfs") << true;
    }
    // MountPoint "/old" and 7 attempts show what a match resets: MountPoint takes the mount's
    // value and AutoMountOnAppearAttempts drops to 0. Without a match both stay as they were.
    void matching() {
        QFETCH(TNetworkShare, Candidate);
        QFETCH(TMountEntry, Mount);
        QFETCH(bool, Mounted);
        TNetworkShares Shares{Candidate};
        Shares[0].MountPoint = "/old";
        Shares[0].AutoMountOnAppearAttempts = 7;
        Table = {Mount};
        const QString Report = RefreshMountStates(Shares);
        QCOMPARE(Shares[0].IsMounted, Mounted);
        QCOMPARE(Shares[0].MountPoint, Mounted ? Mount.MountPoint : QStringLiteral("/old"));
        QCOMPARE(Shares[0].AutoMountOnAppearAttempts, Mounted ? 0 : 7);
        // The "In list" line appears exactly when the entry matched a share.
        QCOMPARE(Report.contains(QLatin1String("In list    : Yes")), Mounted);
    }

    // Another user may call a mount's source anything: the refresh lists it, but takes it for none
    // of the user's shares and runs no script for it.
    void anotherUsersMountIsNoShare() {
        QTemporaryDir Dir;
        const QString Script = Dir.filePath("on mount.sh");
        const QString Marker = Dir.filePath("ran");
        // The marker file exists only if the script has run.
        WriteScript(Script, QStringLiteral("touch '%1'\n").arg(Marker));
        TNetworkShares Shares{Share(stFTP, "192.0.2.10", "/data", "bob")};
        Shares[0].AutoRunThisScript = true;
        Shares[0].AutoRunScript = Script;
        // The source equals the share in every part; only OfAnotherUser differs.
        TMountEntry Theirs = Entry("ftp://bob@192.0.2.10/data", "/tmp/b", "ftp", 24);
        Theirs.OfAnotherUser = true;
        Table = {Theirs};
        // The foreign mount still gets a report block, but one without an "In list" line.
        QCOMPARE(RefreshMountStates(Shares),
                 QStringLiteral(" -> Server     : 192.0.2.10 (ftp://bob@192.0.2.10/data)\n"
                                "    Port       : (default)\n"
                                "    Path       : /data\n"
                                "    User       : bob\n"
                                "    Mountpoint : /tmp/b\n"
                                "    Mount Type : FTP (ftp - 24)"));
        // Nothing is written back, no script runs and no notification is posted.
        QVERIFY(!Shares[0].IsMounted);
        QVERIFY(Shares[0].MountPoint.isEmpty());
        QVERIFY(!QFile::exists(Marker));
        QVERIFY(Notifications.isEmpty());

        // The user's own mount of the same source is the share's, wherever it stands in the table.
        Table = {Entry("ftp://bob@192.0.2.10/data", "/home/a/data", "ftp", 24), Theirs};
        RefreshMountStates(Shares);
        QVERIFY(Shares[0].IsMounted);
        QCOMPARE(Shares[0].MountPoint, QStringLiteral("/home/a/data"));
        // The share went from unmounted to mounted, so this time the script ran.
        QVERIFY(QFile::exists(Marker));
    }

    // Any user may mount a FUSE file system and name its source and its folder as they like, line
    // breaks included (octal escapes in mountinfo, percent-encoded in a path): the report shows
    // such characters escaped, so that no mount adds lines of its own to it.
    void controlCharactersAreEscaped_data() {
        // Source and MountPoint are raw mountinfo bytes. Block is the single report block expected
        // for them.
        QTest::addColumn<QByteArray>("Source");
        QTest::addColumn<QByteArray>("MountPoint");
        QTest::addColumn<QString>("Block");
        // ParseMountInfo decodes the octal escapes. The report then prints each decoded line feed
        // as \x0A, so the injected text stays inside one line.
        QTest::newRow("line feeds in the source")
            << QByteArray("ftp://nas/a\\012\\040\\040\\040\\040Mountpoint\\040:\\040/home/me/M/"
                          "Public\\040(nas)\\012")
            << QByteArray("/tmp/theirs")
            << QStringLiteral(
                   " -> Server     : nas (ftp://nas/a\\x0A    Mountpoint : /home/me/M/Public (nas)\\x0A)\n"
                   "    Port       : (default)\n"
                   "    Path       : /a\\x0A    Mountpoint : /home/me/M/Public (nas)\\x0A\n"
                   "    User       : (guest)\n"
                   "    Mountpoint : /tmp/theirs\n"
                   "    Mount Type : FTP (ftp - 24)");
        QTest::newRow("encoded line feed in the path")
            << QByteArray("//nas/a%0Ab") << QByteArray("/tmp/theirs")
            << QStringLiteral(" -> Server     : nas (//nas/a%0Ab)\n"
                              "    Port       : (default)\n"
                              "    Path       : /a\\x0Ab\n"
                              "    User       : (guest)\n"
                              "    Mountpoint : /tmp/theirs\n"
                              "    Mount Type : Undefined (fuse.rclone - 24)");
        // A raw carriage return in the port and an escaped tab in the user are printed as \x0D and
        // \x09.
        QTest::newRow("tab in the user, carriage return in the port")
            << QByteArray("ftp://bo\\011b@nas:21\r/x") << QByteArray("/tmp/theirs")
            << QStringLiteral(" -> Server     : nas (ftp://bo\\x09b@nas:21\\x0D/x)\n"
                              "    Port       : 21\\x0D\n"
                              "    Path       : /x\n"
                              "    User       : bo\\x09b\n"
                              "    Mountpoint : /tmp/theirs\n"
                              "    Mount Type : FTP (ftp - 24)");
        QTest::newRow("line breaks in the folder")
            << QByteArray("ftp://nas/x")
            << QByteArray("/tmp/a\\012b\rc\xE2\x80\xA8"
                          "d")
            << QStringLiteral(" -> Server     : nas (ftp://nas/x)\n"
                              "    Port       : (default)\n"
                              "    Path       : /x\n"
                              "    User       : (guest)\n"
                              "    Mountpoint : /tmp/a\\x0Ab\\x0Dc\\u2028d\n"
                              "    Mount Type : FTP (ftp - 24)");
    }
    void controlCharactersAreEscaped() {
        QFETCH(QByteArray, Source);
        QFETCH(QByteArray, MountPoint);
        QFETCH(QString, Block);
        // Builds one mountinfo line: IDs, device, root, mount point, options, "-", type, source
        // and super options. user_id is the current uid plus one, so it is never the running
        // user's, and the FTP share below, though it names the same server, is expected to stay
        // unmounted.
        Table =
            ParseMountInfo("62 28 0:42 / " + MountPoint + " rw,nosuid,nodev,relatime - fuse.rclone " +
                           Source + " rw,user_id=" + QByteArray::number(::getuid() + 1) + ",group_id=0\n");
        // The escapes must not split the line: exactly one entry is expected.
        QCOMPARE(Table.size(), 1);
        TNetworkShares Shares{Share(stFTP, "nas", "/x")};
        QCOMPARE(RefreshMountStates(Shares), Block);
        QVERIFY(!Shares[0].IsMounted);
    }

    // The port SMB uses anyway is no port of the share's own: kernel mounts given port=445
    // explicitly report the same as those without it.
    void defaultSMBPortInReport_data() {
        QTest::addColumn<QByteArray>("Options");
        QTest::addColumn<QString>("Port");
        // An explicit port=445 reports the same "(default)" as no port option at all.
        QTest::newRow("explicit 445") << QByteArray("rw,vers=3.1.1,port=445,username=media") << "(default)";
        QTest::newRow("none") << QByteArray("rw,vers=3.1.1,username=media") << "(default)";
        QTest::newRow("other port") << QByteArray("rw,vers=3.1.1,port=4455,username=media") << "4455";
    }
    void defaultSMBPortInReport() {
        QFETCH(QByteArray, Options);
        QFETCH(QString, Port);
        // Mounted at a folder of the user's own, so that it counts as the user's whoever runs this.
        QTemporaryDir Dir;
        // The mount point lies inside a temporary folder this test created, and its options carry
        // the port under test.
        Table = ParseMountInfo("123 28 0:52 / " + QFile::encodeName(Dir.path()) +
                               "/Public rw,relatime - cifs //nas/Public " + Options + "\n");
        TNetworkShares Shares{Share(stSMB, "nas", "/Public", "media")};
        const QString Report = RefreshMountStates(Shares);
        // The label and both newlines are included in the search, so "4455" can only match as the
        // whole port line. QVERIFY2 prints the full report on failure.
        QVERIFY2(Report.contains(QStringLiteral("\n    Port       : ") + Port + QLatin1Char('\n')),
                 qPrintable(Report));
        QVERIFY(Shares[0].IsMounted);
    }

    void undefinedTypeInReport() {
        TNetworkShares Shares;
        // Created through Entry, cifs stays unmapped. With no shares configured, the block ends at
        // its type line.
        Table = {Entry("//nas/share", "/mnt/share", "cifs", 8)};
        // The last block has no trailing newline, so endsWith sees the type line and its flags
        // directly.
        QVERIFY(RefreshMountStates(Shares).endsWith(QLatin1String("    Mount Type : Undefined (cifs - 8)")));
    }

    // Two identical shares and one mount: only the first share in the list takes it.
    void onlyFirstOfTwoEqualShares() {
        TNetworkShares Shares{Share(stSMB, "nas", "/a"), Share(stSMB, "nas", "/a")};
        Table = {Entry("//nas/a", "/Volumes/a", "smbfs")};
        RefreshMountStates(Shares);
        QVERIFY(Shares[0].IsMounted);
        QVERIFY(!Shares[1].IsMounted);
    }

    // Shows how WasMounted follows the previous refresh's state.
    void goneKeepsMountPoint() {
        TNetworkShares Shares{Share(stSMB, "nas", "/a")};
        Table = {Entry("//nas/a", "/Volumes/a", "smbfs")};
        RefreshMountStates(Shares);
        QVERIFY(Shares[0].IsMounted && !Shares[0].WasMounted);
        Table.clear();
        RefreshMountStates(Shares);
        QVERIFY(!Shares[0].IsMounted);
        QVERIFY(Shares[0].WasMounted);
        // After the mount disappears, MountPoint keeps the last known folder.
        QCOMPARE(Shares[0].MountPoint, QStringLiteral("/Volumes/a"));
    }

    // The script runs once per change to mounted, whichever refresh sees it first.
    void scriptRunsOnceWhenNewlyMounted() {
        QTemporaryDir Dir;
        const QString Script = Dir.filePath("on mount.sh");
        const QString Marker = Dir.filePath("count");
        // Appends one line per run, so the file's content counts the runs.
        WriteScript(Script, QStringLiteral("echo run >> '%1'\n").arg(Marker));
        TNetworkShares Shares = MountedWithScript(Script, "Photos");
        RefreshMountStates(Shares);
        // The second refresh sees no change, so no second run happens.
        RefreshMountStates(Shares);
        QFile Count(Marker);
        QVERIFY(Count.open(QIODevice::ReadOnly));
        QCOMPARE(Count.readAll(), QByteArray("run\n"));
        QCOMPARE(Notifications, QStringList{"Drovana|AutoRunScript executed for Photos"});

        // Gone and back: it runs again. A missing script still notifies.
        Table.clear();
        // The share becomes unmounted, so the next mount counts as new.
        RefreshMountStates(Shares);
        Table = {Entry("//nas/a", "/Volumes/a", "smbfs")};
        Shares[0].AutoRunScript = Dir.filePath("missing.sh");
        RefreshMountStates(Shares);
        // A missing script file still posts its notification, bringing the count to two.
        QCOMPARE(Notifications.size(), 2);
    }

    // The user's script runs as the user would run it: in the user's own locale, not in the C
    // locale of the tools whose output we read.
    void scriptRunsInUsersEnvironment_data() {
        QTest::addColumn<QByteArray>("LcAll");
        QTest::addColumn<QByteArray>("Seen");
        // The three expected values are the script's LC_ALL, LANG and marker variable. An empty
        // LcAll means LC_ALL is expected to be absent, printed as "unset".
        QTest::newRow("LC_ALL set") << QByteArray("C.UTF-8") << QByteArray("C.UTF-8|de_DE.UTF-8|marked");
        QTest::newRow("LC_ALL unset") << QByteArray() << QByteArray("unset|de_DE.UTF-8|marked");
    }
    void scriptRunsInUsersEnvironment() {
        QFETCH(QByteArray, LcAll);
        QFETCH(QByteArray, Seen);
        QTemporaryDir Dir;
        const QString Script = Dir.filePath("on mount.sh");
        const QString Out = Dir.filePath("seen");
        // "${VAR-unset}" prints "unset" only for an absent variable, so a variable set to an empty
        // value is told apart from an unset one.
        WriteScript(Script, QStringLiteral("printf '%s|%s|%s' \"${LC_ALL-unset}\" \"${LANG-unset}\" "
                                           "\"${DROVANA_SCRIPT_MARK-unset}\" > '%1'\n")
                                .arg(Out));
        // These scoped values are expected to reach the script, as Seen shows, rather than values
        // of the refresh's own.
        TEnvironmentValue Locale("LC_ALL", LcAll);
        TEnvironmentValue Language("LANG", "de_DE.UTF-8");
        TEnvironmentValue Mark("DROVANA_SCRIPT_MARK", "marked");
        TNetworkShares Shares = MountedWithScript(Script, "Env");
        RefreshMountStates(Shares);
        QFile Result(Out);
        QVERIFY(Result.open(QIODevice::ReadOnly));
        QCOMPARE(Result.readAll(), Seen);
    }

    // A script that does not end is stopped at its time limit, with the processes it started, and
    // the log says so; the refresh goes on.
    void scriptStoppedAtItsTimeLimit() {
        QStringList Log;
        // Captures Log by reference; cleanup clears the hook before Log goes out of scope.
        SetLogFunction([&Log](const QString& Message, bool) { Log << Message; });
        QTemporaryDir Dir;
        const QString Script = Dir.filePath("slow.sh");
        // The script backgrounds a 30-second sleep, writes its process ID to the file child, and
        // waits for it, so it outlasts the limit.
        WriteScript(Script, QStringLiteral("sleep 30 &\necho $! > '%1'\nwait\n").arg(Dir.filePath("child")));
        // The limit is given in milliseconds; 3000 appears as "3 seconds" in the log line.
        SetScriptTimeLimit(3000);
        TNetworkShares Shares = MountedWithScript(Script, "Slow");
        RefreshMountStates(Shares);
        QCOMPARE(Log, QStringList{"AutoRunScript for Slow (" + Script +
                                  ") was stopped: still running after 3 seconds"});
        // Being stopped does not suppress the notification, and the share still counts as mounted.
        QCOMPARE(Notifications, QStringList{"Drovana|AutoRunScript executed for Slow"});
        QVERIFY(Shares[0].IsMounted);
        // Its child went with it (a zombie only waits for its new parent to reap it).
        const qint64 Child = TestSupport::NumberInFile(Dir.filePath("child"));
        // The child is only checked when a positive process ID was read from the file.
        if (Child > 0)
            QTRY_VERIFY(TestSupport::ProcessState(Child) == 0 || TestSupport::ProcessState(Child) == 'Z');
    }

    // Error 0 gives an empty text. Most messages end with the path in parentheses; EPERM names it
    // after "on"; ENOMEM, EFAULT and EINVAL omit it; any other code, such as EIO, falls through to
    // the general text.
    void unmountErrorTexts_data() {
        QTest::addColumn<int>("Error");
        QTest::addColumn<QString>("Text");
        QTest::newRow("ok") << 0 << "";
        QTest::newRow("EPERM") << EPERM << "Error - Unmount Operation not permitted on /Volumes/x";
        QTest::newRow("ENOENT") << ENOENT << "Error - No such file or directory (/Volumes/x)";
        QTest::newRow("ENOMEM") << ENOMEM << "Error - Out of memory";
        QTest::newRow("EFAULT") << EFAULT << "Error - Bad address";
        QTest::newRow("EBUSY") << EBUSY << "Error - Device or resource busy (/Volumes/x)";
        QTest::newRow("EINVAL") << EINVAL << "Error - Invalid argument";
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "Error - File name too long (/Volumes/x)";
        QTest::newRow("other") << EIO << "Error - Unknow error while attempting unmounting /Volumes/x";
    }
    // Compares UnmountErrorText for each errno with the expected message.
    void unmountErrorTexts() {
        QFETCH(int, Error);
        QFETCH(QString, Text);
        QCOMPARE(UnmountErrorText(Error, "/Volumes/x"), Text);
    }

    // A plain folder yields the EINVAL text and a missing path the ENOENT text with that path,
    // matching the texts in unmountErrorTexts.
    void unmountVolumeOfPlainFolders() {
        QTemporaryDir Dir;
        QCOMPARE(UnmountVolume(Dir.path()), QStringLiteral("Error - Invalid argument"));
        const QString Missing = Dir.filePath("missing");
        QCOMPARE(UnmountVolume(Missing),
                 QStringLiteral("Error - No such file or directory (") + Missing + ")");
    }
};

// Creates a main function without GUI support. The moc include is needed because this Q_OBJECT
// class is declared in the .cpp file.
QTEST_GUILESS_MAIN(TestMountState)
#include "test_mountstate.moc"
