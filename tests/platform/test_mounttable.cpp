// GIO first: its headers use a word that Qt defines as a macro.
#include <gio/gio.h>

#include "mounttable.h"
#include "netfsmount.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

class TestMountTable : public QObject {
    Q_OBJECT

private slots:
    void decodeEscapes_data() {
        QTest::addColumn<QByteArray>("Field");
        QTest::addColumn<QByteArray>("Decoded");
        // Escapes are backslash plus exactly three octal digits: 040 is a blank, 134 a backslash,
        // 011 a tab, 012 a newline.
        QTest::newRow("blank") << QByteArray("a\\040b") << QByteArray("a b");
        QTest::newRow("backslash") << QByteArray("a\\134c") << QByteArray("a\\c");
        QTest::newRow("tab and newline") << QByteArray("\\011x\\012") << QByteArray("\tx\n");
        // "\9" is not octal and "\04" has only two digits, so both are kept as written.
        QTest::newRow("not an escape") << QByteArray("a\\9x\\04") << QByteArray("a\\9x\\04");
        QTest::newRow("plain") << QByteArray("/mnt/data") << QByteArray("/mnt/data");
    }
    void decodeEscapes() {
        QFETCH(QByteArray, Field);
        QFETCH(QByteArray, Decoded);
        QCOMPARE(DecodeMountInfoField(Field), Decoded);
    }

    // Lines as the kernel writes them, and what the mount-state refresh is given for each.
    void parseLine_data() {
        QTest::addColumn<QByteArray>("Line");
        QTest::addColumn<QString>("From");
        QTest::addColumn<QString>("MountPoint");
        QTest::addColumn<QString>("Type");
        QTest::addColumn<uint>("Flags");
        // The optional fields (shared:95, master:3) vary in number, so the filesystem type, source
        // and super options are found after the "-" separator, not at fixed places.
        QTest::newRow("local with escapes")
            << QByteArray("67 47 0:41 / /tmp/exp/mi/a\\040b\\134c rw,relatime - tmpfs my\\040src rw")
            << "my src"
            << "/tmp/exp/mi/a b\\c"
            << "tmpfs" << uint(mfLocal);
        QTest::newRow("local read-only with tab")
            << QByteArray(
                   "68 47 0:42 / /tmp/exp/mi/tab\\011dir ro,nosuid,nodev,noexec,relatime - tmpfs tmpfs ro")
            << "tmpfs"
            << "/tmp/exp/mi/tab\tdir"
            << "tmpfs" << uint(mfLocal | mfReadOnly | mfNoSuid | mfNoDev | mfNoExec);
        // The username super option becomes the user part of the source, and the blank in the
        // share name is written as %20.
        QTest::newRow("cifs with user and blank")
            << QByteArray("123 28 0:52 / /mnt/Public\\040Files rw,nosuid,nodev,relatime shared:95 - cifs "
                          "//nas/Public\\040Files rw,vers=3.1.1,username=media,uid=1000,addr=192.168.1.10")
            << "//media@nas/Public%20Files"
            << "/mnt/Public Files"
            << "smbfs" << uint(mfNoSuid | mfNoDev);
        // A port other than the SMB default is written after the host.
        QTest::newRow("cifs with port")
            << QByteArray("124 28 0:53 / /mnt/s rw,relatime - smb3 //nas/share rw,vers=3.0,port=1445")
            << "//nas:1445/share"
            << "/mnt/s"
            << "smbfs" << 0u;
        // 445 is the port SMB uses anyway: the share is on its default port.
        QTest::newRow("cifs with the default port")
            << QByteArray("125 28 0:54 / /mnt/d rw,relatime - cifs //nas/share rw,vers=3.1.1,port=445")
            << "//nas/share"
            << "/mnt/d"
            << "smbfs" << 0u;
        // mount.cifs is given an IPv6 literal bare; written before a port, it goes in brackets.
        QTest::newRow("cifs at an IPv6 literal with port")
            << QByteArray("126 28 0:55 / /mnt/six rw,relatime - cifs //fe80::1/share rw,vers=3.1.1,port=4455")
            << "//[fe80::1]:4455/share"
            << "/mnt/six"
            << "smbfs" << 0u;
        // Flags come from the per-mount options before the separator: this row's mount options say
        // ro while its super options say rw, and the entry is read-only.
        QTest::newRow("nfs4 with optional fields")
            << QByteArray("130 28 0:60 / /mnt/data ro,relatime shared:101 master:3 - nfs4 nas:/export/data "
                          "rw,vers=4.2,addr=192.168.1.10")
            << "nas:/export/data"
            << "/mnt/data"
            << "nfs" << uint(mfReadOnly);
        // The sshfs source keeps its user@host:path form, with the blank percent-encoded.
        QTest::newRow("sshfs") << QByteArray("70 47 0:44 / /root/mnt rw,nosuid,nodev,relatime - fuse.sshfs "
                                             "alice@127.0.0.1:/srv/my\\040files "
                                             "rw,user_id=0,group_id=0")
                               << "alice@127.0.0.1:/srv/my%20files"
                               << "/root/mnt"
                               << "sshfs" << uint(mfNoSuid | mfNoDev);
        // For rclone the type comes from the URL scheme, and the decoded blank stays a blank.
        QTest::newRow("rclone ftp")
            << QByteArray("69 47 0:43 / /tmp/exp/mi/rc rw,nosuid,nodev,relatime - fuse.rclone "
                          "ftp://127.0.0.1:2121/pub\\040dir rw,user_id=0,group_id=0")
            << "ftp://127.0.0.1:2121/pub dir"
            << "/tmp/exp/mi/rc"
            << "ftp" << uint(mfNoSuid | mfNoDev);
        QTest::newRow("davfs")
            << QByteArray(
                   "71 47 0:45 / /mnt/dav rw,nosuid,nodev,relatime - davfs https://dav.example/remote rw")
            << "https://dav.example/remote"
            << "/mnt/dav"
            << "webdav" << uint(mfNoSuid | mfNoDev);
        // A plain fuse mount with an http source is recognized as WebDAV, and its path gets %20,
        // unlike the mount point.
        QTest::newRow("davfs as plain fuse, path not encoded")
            << QByteArray("68 46 0:42 / /tmp/m/it's\\040(127.0.0.1) rw,nosuid,nodev,relatime - fuse "
                          "http://127.0.0.1:8080/sub\\040dir rw,user_id=0,group_id=0,allow_other")
            << "http://127.0.0.1:8080/sub%20dir"
            << "/tmp/m/it's (127.0.0.1)"
            << "webdav" << uint(mfNoSuid | mfNoDev);
        // The GVfs bridge and tmpfs keep their raw type and are local. mfLocal is what
        // ReadMountTable-style consumers use to leave them out.
        QTest::newRow("gvfs bridge is local")
            << QByteArray(
                   "67 47 0:41 / /run/user/1000/gvfs rw,nosuid,nodev,relatime - fuse.gvfsd-fuse gvfsd-fuse "
                   "rw,user_id=1000,group_id=1000")
            << "gvfsd-fuse"
            << "/run/user/1000/gvfs"
            << "fuse.gvfsd-fuse" << uint(mfLocal | mfNoSuid | mfNoDev);
    }
    void parseLine() {
        QFETCH(QByteArray, Line);
        QFETCH(QString, From);
        QFETCH(QString, MountPoint);
        QFETCH(QString, Type);
        QFETCH(uint, Flags);
        // The parser works on whole text lines, so a newline is added to the single line.
        const TMountTable Table = ParseMountInfo(Line + '\n');
        QCOMPARE(Table.size(), 1);
        QCOMPARE(Table[0].FromName, From);
        QCOMPARE(Table[0].MountPoint, MountPoint);
        QCOMPARE(Table[0].FSTypeName, Type);
        QCOMPARE(uint(Table[0].Flags), Flags);
    }

    void parseWholeTable() {
        QFile File(TestSupport::FixturePath("mountinfo/mixed.txt"));
        QVERIFY(File.open(QIODevice::ReadOnly));
        const TMountTable Table = ParseMountInfo(File.readAll());
        QStringList Points;
        for (const TMountEntry& E : Table)
            if (!(E.Flags & mfLocal))
                Points << E.MountPoint;
        // Blank and malformed lines are left out; table order is kept.
        QCOMPARE(Table.size(), 7);
        QCOMPARE(Points, (QStringList{"/mnt/Public Files", "/mnt/data", "/tmp/exp/mi/rc"}));
        QVERIFY(ParseMountInfo(QByteArray()).isEmpty());
        // Nine fields and no "-" separator: the line is malformed and yields nothing.
        QVERIFY(ParseMountInfo("1 2 3 4 5 6 7 8 9\n").isEmpty());
    }

    // Whose each mount of the fixture is, seen by the user who made the folders and by another
    // user: FUSE mounts are the user's whom the kernel recorded, whatever they call their source;
    // network mounts of the kernel are the user's whose folder holds them. Disks of the machine
    // (tmpfs, a stick mounted through ntfs-3g) are nobody's in particular.
    void mountOwners_data() {
        QTest::addColumn<bool>("AsMaker");
        QTest::addColumn<QStringList>("OfOthers");
        QTest::newRow("the maker of the folders")
            << true << QStringList{"theirs", "nameless", "link/nfs", "missing/nfs", "bridge"};
        QTest::newRow("another user")
            << false << QStringList{"rclone", "nameless", "dav", "smb", "link/nfs", "missing/nfs"};
    }
    void mountOwners() {
        QFETCH(bool, AsMaker);
        QFETCH(QStringList, OfOthers);
        QTemporaryDir Mine;
        // A symbolic link back to the folder itself, so that "link/nfs" reaches a folder of the
        // maker through a link.
        QVERIFY(QFile::link(Mine.path(), Mine.filePath("link")));
        const uint Maker = ::getuid();
        // Any id other than the maker's will do as the other user.
        const uint Other = Maker + 1;
        // The fixture names the folder and the two users by placeholders, filled in here with this
        // run's folder and ids.
        const QByteArray Text = TestSupport::ReadFile(TestSupport::FixturePath("mountinfo/owners.txt"))
                                    .replace("@MINE@", QFile::encodeName(Mine.path()))
                                    .replace("@SELF@", QByteArray::number(Maker))
                                    .replace("@OTHER@", QByteArray::number(Other));
        const uint User = AsMaker ? Maker : Other;
        // Removing this prefix leaves short names such as "link/nfs" that can be compared with the
        // row's list.
        const QString Prefix = Mine.path() + QLatin1Char('/');
        QStringList Records;
        for (const TMountInfoRecord& Record : ParseMountInfoRecords(Text))
            if (IsMountOfAnotherUser(Record, User))
                Records << QString(Record.MountPoint).remove(Prefix);
        QCOMPARE(Records, OfOthers);
        // The whole parse must reach the same verdict as the record-by-record check, in table
        // order.
        const TMountTable Table = ParseMountInfo(Text, User);
        QCOMPARE(Table.size(), 11);
        QStringList Entries;
        for (const TMountEntry& Entry : Table)
            if (Entry.OfAnotherUser)
                Entries << QString(Entry.MountPoint).remove(Prefix);
        QCOMPARE(Entries, OfOthers);
    }

    // GVfs mounts are the user's in the bridge of the user's own runtime folder only.
    void gvfsFolderOwner() {
        QTemporaryDir Runtime;
        const TestSupport::TEnvironmentValue RuntimeValue("XDG_RUNTIME_DIR",
                                                          QFile::encodeName(Runtime.path()));
        const uint User = ::getuid();
        const QString Mount = Runtime.path() + "/gvfs/ftp:host=127.0.0.1,port=2121";
        // A mount in the bridge under the user's own runtime folder, or any path below it, is the
        // user's own.
        QVERIFY(!IsGvfsFolderOfAnotherUser(Mount, User));
        QVERIFY(!IsGvfsFolderOfAnotherUser(Mount + "/pub", User));
        // The same folder judged for another uid belongs to someone else, because it is not that
        // uid's runtime folder.
        QVERIFY(IsGvfsFolderOfAnotherUser(Mount, User + 1));
        QVERIFY(IsGvfsFolderOfAnotherUser("/run/user/4242/gvfs/ftp:host=127.0.0.1,port=2121", User));
        // The ".." leaves the bridge folder, so the path is resolved before it is compared and
        // then counts as someone else's.
        QVERIFY(IsGvfsFolderOfAnotherUser(Runtime.path() + "/gvfs/../elsewhere", User));
        // A mount the bridge does not show comes from the user's own session all the same.
        QVERIFY(!IsGvfsFolderOfAnotherUser(QString(), User + 1));
        // The runtime folder as the environment may name it, not as GIO writes it.
        const TestSupport::TEnvironmentValue Unclean("XDG_RUNTIME_DIR",
                                                     QFile::encodeName(Runtime.path() + "/."));
        // The trailing "/." is normalized away, so the same mount is still the user's own.
        QVERIFY(!IsGvfsFolderOfAnotherUser(Mount, User));
        // The bridge folder must match as a whole path component, so "gvfsx" is not inside "gvfs".
        QVERIFY(IsGvfsFolderOfAnotherUser(Runtime.path() + "/gvfsx/ftp:host=127.0.0.1", User));
    }

    // Where the desktop's mounts appear, found as the GVfs daemon finds it.
    void mountFolder_data() {
        QTest::addColumn<QByteArray>("Runtime");
        QTest::addColumn<QByteArray>("Cache");
        QTest::addColumn<QByteArray>("Home");
        QTest::addColumn<QString>("Folder");
        QTest::newRow("runtime folder")
            << QByteArray("/run/user/1000") << QByteArray("/c") << QByteArray("/h") << "/run/user/1000/gvfs/";
        QTest::newRow("trailing slash")
            << QByteArray("/run/user/1000/") << QByteArray() << QByteArray("/h") << "/run/user/1000/gvfs/";
        QTest::newRow("cache folder")
            << QByteArray() << QByteArray("/var/cache/anna") << QByteArray("/h") << "/var/cache/anna/gvfs/";
        QTest::newRow("home folder") << QByteArray() << QByteArray() << QByteArray("/home/anna")
                                     << "/home/anna/.cache/gvfs/";
    }
    void mountFolder() {
        QFETCH(QByteArray, Runtime);
        QFETCH(QByteArray, Cache);
        QFETCH(QByteArray, Home);
        QFETCH(QString, Folder);
        // An empty row value is a null one: the variable is unset.
        const TestSupport::TEnvironmentValue RuntimeValue("XDG_RUNTIME_DIR", Runtime);
        const TestSupport::TEnvironmentValue CacheValue("XDG_CACHE_HOME", Cache);
        const TestSupport::TEnvironmentValue HomeValue("HOME", Home);
        QCOMPARE(NetFSMountFolder(), Folder);
    }

    void gvfsEntry_data() {
        QTest::addColumn<QString>("URI");
        QTest::addColumn<QString>("Path");
        QTest::addColumn<QString>("From");
        QTest::addColumn<QString>("Type");
        QTest::addColumn<QString>("MountPoint");
        // Mount points in the rows are GVfs bridge folders for uid 0; only the URI decides From
        // and Type.
        const QString G = "/run/user/0/gvfs/";
        // The domain is left out of the source, while the user and port stay.
        QTest::newRow("smb user and domain")
            << "smb://WORKGROUP;alice@127.0.0.1:4455/private/"
            << G + "smb-share:domain=WORKGROUP,port=4455,server=127.0.0.1,share=private,user=alice"
            << "//alice@127.0.0.1:4455/private/"
            << "smbfs"
            << G + "smb-share:domain=WORKGROUP,port=4455,server=127.0.0.1,share=private,user=alice";
        QTest::newRow("smb guest") << "smb://127.0.0.1:4455/public/"
                                   << G + "smb-share:port=4455,server=127.0.0.1,share=public"
                                   << "//127.0.0.1:4455/public/"
                                   << "smbfs" << G + "smb-share:port=4455,server=127.0.0.1,share=public";
        // An empty bridge path makes the URI itself the mount point. The encoded share name is
        // kept encoded.
        QTest::newRow("encoded share") << "smb://nas/My%20Share/"
                                       << ""
                                       << "//nas/My%20Share/"
                                       << "smbfs"
                                       << "smb://nas/My%20Share/";
        QTest::newRow("ftp") << "ftp://127.0.0.1:2121/" << G + "ftp:host=127.0.0.1,port=2121"
                             << "ftp://127.0.0.1:2121/"
                             << "ftp" << G + "ftp:host=127.0.0.1,port=2121";
        // dav becomes http and davs becomes https, and the user stays in the URL.
        QTest::newRow("dav") << "dav://bob@127.0.0.1:8080/"
                             << G + "dav:host=127.0.0.1,port=8080,ssl=false,user=bob"
                             << "http://bob@127.0.0.1:8080/"
                             << "webdav" << G + "dav:host=127.0.0.1,port=8080,ssl=false,user=bob";
        QTest::newRow("davs") << "davs://h/x" << G + "d"
                              << "https://h/x"
                              << "webdav" << G + "d";
        // An NFS URI becomes host:/path, the form mount.nfs uses.
        QTest::newRow("nfs") << "nfs://127.0.0.1/export" << G + "nfs:host=127.0.0.1,prefix=%2Fexport"
                             << "127.0.0.1:/export"
                             << "nfs" << G + "nfs:host=127.0.0.1,prefix=%2Fexport";
        // An IPv6 literal keeps its brackets, so that its colons are not read as the port's or
        // the path's.
        QTest::newRow("smb at an IPv6 literal")
            << "smb://[::1]:4455/public/" << G + "smb-share:port=4455,server=::1,share=public"
            << "//[::1]:4455/public/"
            << "smbfs" << G + "smb-share:port=4455,server=::1,share=public";
        QTest::newRow("nfs at an IPv6 literal") << "nfs://[::1]/export" << G + "n"
                                                << "[::1]:/export"
                                                << "nfs" << G + "n";
        QTest::newRow("sftp at an IPv6 literal") << "sftp://bob@[fe80::1]/" << G + "s"
                                                 << "bob@[fe80::1]:/"
                                                 << "sftp" << G + "s";
        QTest::newRow("afp") << "afp://me@mac/Share" << G + "a"
                             << "//me@mac/Share"
                             << "afpfs" << G + "a";
        // A scheme that is no network file system gives no source and no type.
        QTest::newRow("not a network mount") << "trash:///"
                                             << ""
                                             << ""
                                             << ""
                                             << "trash:///";
    }
    void gvfsEntry() {
        QFETCH(QString, URI);
        QFETCH(QString, Path);
        QFETCH(QString, From);
        QFETCH(QString, Type);
        QFETCH(QString, MountPoint);
        const TMountEntry Entry = GvfsMountEntry(URI, Path);
        QCOMPARE(Entry.FromName, From);
        QCOMPARE(Entry.FSTypeName, Type);
        QCOMPARE(Entry.MountPoint, MountPoint);
        // Every GVfs entry gets these two flags, whatever its scheme.
        QCOMPARE(uint(Entry.Flags), uint(mfNoSuid | mfNoDev));
    }

    void gioOutcome_data() {
        QTest::addColumn<bool>("IOError");
        QTest::addColumn<int>("Code");
        QTest::addColumn<QString>("Message");
        QTest::addColumn<bool>("AskedTwice");
        QTest::addColumn<bool>("AnonymousRefused");
        QTest::addColumn<int>("Status");
        // Each status is compared as a whole number; rows with the same number show which outcomes
        // are reported alike.
        QTest::newRow("already mounted") << true << int(G_IO_ERROR_ALREADY_MOUNTED)
                                         << "Location is already mounted" << false << false << 17;
        QTest::newRow("second password ask")
            << true << int(G_IO_ERROR_FAILED_HANDLED) << "Password dialog cancelled" << true << false << 80;
        // A refused anonymous login gets its own status, apart from a cancelled password prompt,
        // even when nothing was asked twice.
        QTest::newRow("second anonymous ask")
            << true << int(G_IO_ERROR_FAILED_HANDLED) << "Password dialog cancelled" << true << true << 549;
        QTest::newRow("anonymous not offered")
            << true << int(G_IO_ERROR_FAILED_HANDLED) << "cancelled" << false << true << 549;
        QTest::newRow("permission denied") << true << int(G_IO_ERROR_PERMISSION_DENIED)
                                           << "HTTP Error: Unauthorized" << false << false << 80;
        QTest::newRow("host not found")
            << true << int(G_IO_ERROR_HOST_NOT_FOUND) << "" << false << false << 60;
        QTest::newRow("refused") << true << int(G_IO_ERROR_CONNECTION_REFUSED)
                                 << "Could not connect to 127.0.0.1: Connection refused" << false << false
                                 << -3260;
        // A generic failure is matched by its message text, so SMB's "Connection refused" gets the
        // same status as the refused code.
        QTest::newRow("smb refused as text")
            << true << int(G_IO_ERROR_FAILED) << "Failed to mount Windows share: Connection refused" << false
            << false << -3260;
        QTest::newRow("timed out") << true << int(G_IO_ERROR_TIMED_OUT) << "" << false << false << -3259;
        QTest::newRow("host unreachable")
            << true << int(G_IO_ERROR_HOST_UNREACHABLE) << "" << false << false << -3264;
        QTest::newRow("network unreachable")
            << true << int(G_IO_ERROR_NETWORK_UNREACHABLE) << "" << false << false << -3250;
        QTest::newRow("smb network unreachable as text")
            << true << int(G_IO_ERROR_FAILED) << "Failed to mount Windows share: Network is unreachable"
            << false << false << -3250;
        QTest::newRow("not found") << true << int(G_IO_ERROR_NOT_FOUND) << "Mount point does not exist"
                                   << false << false << -6003;
        QTest::newRow("smb no such share")
            << true << int(G_IO_ERROR_FAILED) << "Failed to mount Windows share: No such file or directory"
            << false << false << -6003;
        QTest::newRow("not supported")
            << true << int(G_IO_ERROR_NOT_SUPPORTED) << "" << false << false << -5996;
        QTest::newRow("anything else")
            << true << int(G_IO_ERROR_FAILED) << "Failed to mount Windows share: Invalid argument" << false
            << false << -6602;
        // With IOError false, the code belongs to another error domain; such an outcome gets the
        // status of any unrecognized failure.
        QTest::newRow("other domain") << false << 3 << "strange" << false << false << -6602;
    }
    void gioOutcome() {
        QFETCH(bool, IOError);
        QFETCH(int, Code);
        QFETCH(QString, Message);
        QFETCH(bool, AskedTwice);
        QFETCH(bool, AnonymousRefused);
        QFETCH(int, Status);
        TGioMountOutcome Outcome;
        Outcome.IsIOError = IOError;
        Outcome.Code = Code;
        Outcome.Message = Message;
        Outcome.AskedTwice = AskedTwice;
        Outcome.AnonymousRefused = AnonymousRefused;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), Status);
    }

    void gioOutcomeSpecialCases() {
        TGioMountOutcome Outcome;
        // An NFS export that refuses this client is its own status, not a failed login.
        Outcome.ForNFS = true;
        Outcome.IsIOError = true;
        Outcome.Code = G_IO_ERROR_PERMISSION_DENIED;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), 13);
        Outcome.Code = G_IO_ERROR_FAILED;
        Outcome.Message = "mount/mnt call failed: Permission denied";
        // For NFS the message text alone is enough to pick the refused-export status.
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), 13);
        Outcome.ForNFS = false;
        // Without ForNFS, the same text is just an unrecognized failure.
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), -6602);
        // Reset before each case, so flags set for the previous one cannot leak into it.
        Outcome = TGioMountOutcome();
        Outcome.IsIOError = true;
        Outcome.Code = G_IO_ERROR_PERMISSION_DENIED;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), 80);
        Outcome = TGioMountOutcome();
        Outcome.Succeeded = true;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), 0);
        Outcome = TGioMountOutcome();
        // TimedOut and IsResolverError give the same statuses as the timed-out and host-not-found
        // rows, without any GIO error code.
        Outcome.TimedOut = true;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), -3259);
        Outcome = TGioMountOutcome();
        Outcome.IsResolverError = true;
        QCOMPARE(NetFSStatusOfGioOutcome(Outcome), 60);
    }

    void gioLocation_data() {
        QTest::addColumn<QString>("URL");
        QTest::addColumn<QString>("User");
        QTest::addColumn<QString>("Location");
        QTest::newRow("smb with user") << "smb://nas:445/My%20Share"
                                       << "me"
                                       << "smb://me@nas:445/My%20Share";
        // The user is percent-encoded, so "@" and the blank cannot be read as URL syntax.
        QTest::newRow("user escaped") << "smb://nas/s"
                                      << "a@b c"
                                      << "smb://a%40b%20c@nas/s";
        QTest::newRow("guest") << "smb://nas/s"
                               << ""
                               << "smb://nas/s";
        QTest::newRow("webdav") << "http://h:8080/d"
                                << "bob"
                                << "dav://bob@h:8080/d";
        QTest::newRow("webdav ssl") << "https://h/d"
                                    << ""
                                    << "davs://h/d";
        // A user is never added to an NFS location, even when one is given.
        QTest::newRow("nfs never has a user") << "nfs://h/export"
                                              << "me"
                                              << "nfs://h/export";
        QTest::newRow("ftp") << "ftp://h:2121/"
                             << "bob"
                             << "ftp://bob@h:2121/";
    }
    void gioLocation() {
        QFETCH(QString, URL);
        QFETCH(QString, User);
        QFETCH(QString, Location);
        QCOMPARE(GioLocationOfURL(URL, User), Location);
    }

    void unmountPlainFolders() {
        QTemporaryDir Dir;
        // A folder that is not a mount point gives EINVAL, and a missing one ENOENT.
        QCOMPARE(UnmountFileSystem(Dir.path()), EINVAL);
        QCOMPARE(UnmountFileSystem(Dir.filePath("missing")), ENOENT);
        // Run as a non-root user, the test stops after the two checks above; that is also what
        // keeps the rerun below from starting another.
        if (geteuid() != 0)
            return;
        // The user the application runs as gets the same answers: run this case again as nobody.
        DROVANA_REQUIRE(!QStandardPaths::findExecutable("setpriv").isEmpty(), "setpriv is not installed");
        QProcess Child;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // The child's temporary folders go under /tmp.
        Environment.insert("TMPDIR", "/tmp");
        Child.setProcessEnvironment(Environment);
        // Both output channels are merged, so readAll shows everything the child printed when it
        // fails.
        Child.setProcessChannelMode(QProcess::MergedChannels);
        // The child runs only this test function, as uid and gid 65534 with no extra groups.
        Child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                QCoreApplication::applicationFilePath(), "unmountPlainFolders"});
        QVERIFY(Child.waitForFinished(30000));
        QVERIFY2(Child.exitStatus() == QProcess::NormalExit && Child.exitCode() == 0,
                 Child.readAll().constData());
    }

    // A real kernel mount in the test's mount namespace: listed as local, then unmounted.
    void unmountKernelMount() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && geteuid() == 0, "needs root in the test namespace");
        QTemporaryDir Dir;
        const QString Point = Dir.filePath("with blank");
        QVERIFY(QDir().mkpath(Point));
        // The mount's source and its point both contain a blank, which mountinfo writes as an
        // escape.
        QCOMPARE(::mount("drovana test", Point.toLocal8Bit().constData(), "tmpfs", 0, nullptr), 0);
        SetMountTableSource({});
        // Local file systems are not part of the network table.
        for (const TMountEntry& Entry : ReadMountTable())
            QVERIFY(Entry.MountPoint != Point);
        QFile File(Point + "/busy");
        QVERIFY(File.open(QIODevice::WriteOnly));
        // An open file keeps the mount busy.
        QCOMPARE(UnmountFileSystem(Point), EBUSY);
        File.close();
        QCOMPARE(UnmountFileSystem(Point), 0);
        // Once unmounted, the folder is plain again, and a second unmount gives EINVAL.
        QCOMPARE(UnmountFileSystem(Point), EINVAL);
    }
};

QTEST_GUILESS_MAIN(TestMountTable)
#include "test_mounttable.moc"
