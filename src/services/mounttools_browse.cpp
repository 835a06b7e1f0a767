#include "mounttools_browse.h"

#include "servicelog.h"
#include "sharelisting.h"
#include "shellquote.h"
#include "tcpprobe.h"
#include "visibletext.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

constexpr int SMBPort = 445;
constexpr int PortMapperPort = 111;
// Enough for a server on the local network; an absent one must not hold the editor up for long.
constexpr int ReachabilityTimeoutMs = 3000;

QString TrimBlanks(const QString& Text) {
    qsizetype Start = 0;
    qsizetype End = Text.size();
    while (Start < End && Text[Start] == QLatin1Char(' '))
        ++Start;
    while (End > Start && Text[End - 1] == QLatin1Char(' '))
        --End;
    return Text.mid(Start, End - Start);
}

QString SortedLines(QStringList Lines) {
    std::stable_sort(Lines.begin(), Lines.end(), [](const QString& A, const QString& B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    });
    QString Result;
    for (const QString& Line : Lines)
        Result += Line + QLatin1Char('\n');
    return Result;
}

// What follows "Disk|" on a disk share line of the grepable listing, split at every "|": two fields,
// name and comment, unless one of them holds a "|" itself. Empty for any other line.
QList<QByteArray> DiskLineFields(const QByteArray& Line) {
    static const QByteArray Prefix = QByteArrayLiteral("Disk|");
    if (!Line.startsWith(Prefix))
        return {};
    return Line.mid(Prefix.size()).split('|');
}

// The line of the table listing for a disk share; smbclient pads the name to 15 bytes and the type
// to 10.
QByteArray TableLine(const QByteArray& Name, const QByteArray& Comment) {
    QByteArray Line = '\t' + Name;
    if (Name.size() < 15)
        Line += QByteArray(15 - Name.size(), ' ');
    return Line + " Disk      " + Comment;
}

// The share name of a disk line. With one "|" too many or more, the grepable line cannot tell
// where the name ends and the comment begins: the one cut whose table line smbclient also printed
// decides, and when none or several fit, the line offers nothing.
std::optional<QByteArray> DiskShareName(const QList<QByteArray>& Fields, const QSet<QByteArray>& TableLines) {
    if (Fields.size() < 2)
        return std::nullopt;
    if (Fields.size() == 2)
        return Fields[0];
    std::optional<QByteArray> Found;
    for (qsizetype Cut = 1; Cut < Fields.size(); ++Cut) {
        const QByteArray Name = Fields.mid(0, Cut).join('|');
        if (!TableLines.contains(TableLine(Name, Fields.mid(Cut).join('|'))))
            continue;
        if (Found)
            return std::nullopt;
        Found = Name;
    }
    return Found;
}

// The user name goes to smbclient as "--user=NAME", where a "%" would start a password.
bool RefusedForBrowsing(const TNetworkShare& Share, bool WithLogin) {
    const bool Refused = !IsSafeOperand(Share.URL) ||
                         (WithLogin && (!IsSafeOperand(Share.Username) || !IsSafeOperand(Share.Domain) ||
                                        Share.Username.contains(QLatin1Char('%'))));
    if (Refused)
        AddToLog(QStringLiteral("Not asking the server what it offers: its address, user name or domain "
                                "cannot be handed to a tool (") +
                     Share.MenuName + QLatin1Char(')'),
                 true);
    return Refused;
}

} // namespace

bool SMBListingNeedsTable(const QByteArray& Grepable) {
    for (const QByteArray& Line : Grepable.split('\n'))
        if (DiskLineFields(Line).size() > 2)
            return true;
    return false;
}

QString SMBSharesFromListing(const QByteArray& Grepable, const QByteArray& Table) {
    QSet<QByteArray> TableLines;
    if (SMBListingNeedsTable(Grepable))
        for (const QByteArray& Line : Table.split('\n'))
            TableLines.insert(Line);
    QStringList Paths;
    for (const QByteArray& Line : Grepable.split('\n')) {
        const std::optional<QByteArray> Found = DiskShareName(DiskLineFields(Line), TableLines);
        if (!Found)
            continue;
        const QString Name = TrimBlanks(QString::fromUtf8(*Found));
        if (Name.isEmpty() || Name.contains(QLatin1Char('/')) || Name.contains(QLatin1Char('\\')))
            continue;
        Paths << QLatin1Char('/') + VisibleText(Name);
    }
    return SortedLines(Paths);
}

QString NFSExportsFromListing(const QByteArray& Output) {
    QStringList Paths;
    for (const QString& Line : TrimControlCharacters(QString::fromUtf8(Output)).split(QLatin1Char('\n'))) {
        if (!Line.startsWith(QLatin1Char('/')))
            continue;
        const QString Export = TrimBlanks(Line);
        const qsizetype LastBlank = Export.lastIndexOf(QLatin1Char(' '));
        Paths << VisibleText(LastBlank < 0 ? Export : TrimBlanks(Export.left(LastBlank)));
    }
    return SortedLines(Paths);
}

QString ListSMBShares(TNetworkShare Share) {
    if (Share.URL.isEmpty() || RefusedForBrowsing(Share, true))
        return QString();
    const int Port = Share.Port > 0 ? Share.Port : SMBPort;
    if (!CanConnectTCP(Share.URL, Port, ReachabilityTimeoutMs))
        return QString();
    const TSMBLogin Login{Share.Domain, Share.Username, Share.Password};
    const QByteArray Grepable = RunSMBShareListing(Share.URL, Share.Port, Login);
    QByteArray Table;
    if (SMBListingNeedsTable(Grepable))
        Table = RunSMBShareListing(Share.URL, Share.Port, Login, false);
    return SMBSharesFromListing(Grepable, Table);
}

QString ListNFSExports(TNetworkShare Share) {
    if (Share.URL.isEmpty() || RefusedForBrowsing(Share, false))
        return QString();
    if (!CanConnectTCP(Share.URL, PortMapperPort, ReachabilityTimeoutMs))
        return QString();
    return NFSExportsFromListing(RunNFSExportListing(Share.URL));
}
