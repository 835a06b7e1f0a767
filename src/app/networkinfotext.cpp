/*
 * Reads the raw output of the scan tool, of arp and of the services text into the rows the network
 * page shows. Each byte parser splits its input into lines with Lines and sorts them
 * case-insensitively with a stable sort, so lines equal apart from case keep their input order.
 * Every name passes through VisibleText before it is kept. The scan parser accepts only whole
 * lines in three fixed forms, the arp path rewrites the text in one pass before splitting and
 * thinning it, and the services parser groups lines by four.
 */
#include "networkinfotext.h"

#include "visibletext.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// What the scan tool writes as the current network when none is joined; ParseWiFiScanReport turns
// it into an empty name.
const QString NullName = QStringLiteral("(null)");

// Lines equal apart from case compare equal, so std::stable_sort keeps them in input order.
bool TextLess(const QString& A, const QString& B) {
    return QString::compare(A, B, Qt::CaseInsensitive) < 0;
}

// Example: "a\nb\n" splits into "a", "b", "" and the trailing empty entry goes; "a\n\n" keeps one
// empty line; empty output gives no lines.
QStringList Lines(const QByteArray& Output) {
    QStringList Result = QString::fromUtf8(Output).split(QLatin1Char('\n'));
    // The line feed that ends the last line starts no line of its own.
    if (!Result.isEmpty() && Result.last().isEmpty())
        Result.removeLast();
    return Result;
}

// The text after the first ": " of a line of the services text.
QString ValueOf(const QString& Line) {
    // "Name: eth0" finds ": " at 4 and gives "eth0" from 6 on; a line without ": " gives an empty
    // string.
    const qsizetype At = Line.indexOf(QLatin1String(": "));
    return At < 0 ? QString() : Line.mid(At + 2);
}

} // namespace

TWiFiScanReport ParseWiFiScanReport(const QByteArray& Output) {
    // The name takes all up to the fixed tail of the line, so "] " inside a name stays in the name.
    static const QRegularExpression ScanLine(
        QStringLiteral(
            "^\\[SSID=(.*)\\] \\[RSSI=([^\\]]*)\\] \\[CHANNEL=([^\\]]*)\\] \\[SECURE=([^\\]]*)\\]$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression CurrentLine(QStringLiteral("^\\[CurrentAP: (.*)\\]$"),
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression OtherLine(
        QStringLiteral("^\\[(Interface: .*|AccessPoints: -?[0-9]+)\\]$"),
        QRegularExpression::DotMatchesEverythingOption);

    // Sorting first makes the network order and the choice of current network independent of the
    // order the tool prints in.
    QStringList Sorted = Lines(Output);
    std::stable_sort(Sorted.begin(), Sorted.end(), TextLess);

    TWiFiScanReport Report;
    bool CurrentFound = false;
    for (const QString& Line : Sorted) {
        if (Line == QLatin1String("Scan failed")) {
            Report.ScanFailed = true;
            continue;
        }
        if (const QRegularExpressionMatch Match = ScanLine.match(Line); Match.hasMatch()) {
            TWiFiNetwork Network;
            Network.SSID = VisibleText(Match.captured(1));
            bool IsNumber = false;
            // A value that is not a number, an empty capture included, becomes -100.
            const int RSSI = Match.captured(2).toInt(&IsNumber);
            Network.RSSI = IsNumber ? RSSI : -100;
            Network.Channel = VisibleText(Match.captured(3));
            // Only the exact text "1" counts as secure; anything else is taken as open.
            Network.Secure = Match.captured(4) == QLatin1String("1");
            Report.Networks.append(Network);
            continue;
        }
        if (const QRegularExpressionMatch Match = CurrentLine.match(Line); Match.hasMatch()) {
            // The first one in sorted order counts.
            if (!CurrentFound) {
                CurrentFound = true;
                const QString Name = Match.captured(1);
                Report.CurrentNetwork = Name == NullName ? QString() : VisibleText(Name);
            }
            continue;
        }
        // Interface and AccessPoints lines are known but keep nothing; any other line, an empty
        // one included, is counted.
        if (!OtherLine.match(Line).hasMatch())
            ++Report.LinesNotUnderstood;
    }
    // A failed scan keeps the current network and the count, but drops any networks read from
    // other lines.
    if (Report.ScanFailed)
        Report.Networks.clear();
    return Report;
}

QStringList ArpHostLines(const QByteArray& Output) {
    QString Text;
    for (const QString& Line : Lines(Output)) {
        // Only the text up to and including the first ")" stays; a line without one becomes an
        // empty line.
        const qsizetype Close = Line.indexOf(QLatin1Char(')'));
        Text += (Close < 0 ? QString() : Line.left(Close + 1)) + QLatin1Char('\n');
    }
    // One pass over the whole text: the domain that the resolver adds goes, and the address is
    // labelled.
    QString Tidy;
    // Each "(" grows into " (IP: ", five characters more, so a quarter extra usually avoids
    // regrowing.
    Tidy.reserve(Text.size() + Text.size() / 4);
    const QString Domain = QStringLiteral(".localdomain");
    for (qsizetype I = 0; I < Text.size();) {
        if (QStringView(Text).mid(I).startsWith(Domain)) {
            I += Domain.size();
        } else if (Text[I] == QLatin1Char('(')) {
            Tidy += QStringLiteral(" (IP: ");
            ++I;
        } else {
            Tidy += Text[I++];
        }
    }
    QStringList Hosts = Tidy.split(QLatin1Char('\n'));
    // Every line ended in "\n", so the split leaves exactly one empty entry at the end.
    Hosts.removeLast();
    for (QString& Host : Hosts)
        Host = VisibleText(Host);
    std::stable_sort(Hosts.begin(), Hosts.end(), TextLess);
    // Walking backwards keeps the indices still to visit valid after removeAt; identical lines
    // that sit next to each other after sorting collapse to one.
    for (qsizetype I = Hosts.size() - 1; I >= 0; --I) {
        // "?" stands for a host without a name.
        if (Hosts[I].contains(QLatin1Char('?')) || (I > 0 && Hosts[I] == Hosts[I - 1]))
            Hosts.removeAt(I);
    }
    return Hosts;
}

QString ServiceDetailLine(const TNetworkServiceRow& Row) {
    return (Row.Address.contains(QLatin1String("N/A")) ? QStringLiteral("IP: Not available") : Row.Address) +
           QStringLiteral("  (") + Row.Device + QLatin1Char(')');
}

QString WiFiDetailLine(const QString& Channel, const QString& RSSI) {
    // Example: channel "6" and RSSI "-60" give "Channel: 6  RSSI: -60 dBm".
    return QStringLiteral("Channel: ") + Channel + QStringLiteral("  RSSI: ") + RSSI + QStringLiteral(" dBm");
}

QList<TNetworkServiceRow> NetworkServiceRows(const QString& Text) {
    QStringList Lines = Text.split(QLatin1Char('\n'));
    if (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();
    QList<TNetworkServiceRow> Rows;
    // The first line's value is the name, the second's the device, the third line whole the
    // address, the fourth whole the status; ten lines make two rows and drop two.
    for (qsizetype First = 0; First + 3 < Lines.size(); First += 4)
        Rows.append({Lines[First + 3], ValueOf(Lines[First]), Lines[First + 2], ValueOf(Lines[First + 1])});
    return Rows;
}
