/*
 * Network helpers around the system's interface list, the ping and arp tools and a UDP sender,
 * plus parsers for the text formats they use. NetworkInterfacesText renders each interface as one
 * parenthesised line and then rewrites the whole text into labelled lines. GetMACAddress runs arp
 * on the host and hands the output to ExtractMACAddress; SendWakeOnLAN builds its datagram with
 * WakeOnLANPacket. SplitIPv4Address and SplitMACAddress filter typed text down to its allowed
 * characters and split it with SplitFields.
 */
#include "mactools_network.h"

#include "hostaddress.h"
#include "networkinterfaces.h"
#include "ping.h"
#include "processrunner.h"
#include "shellquote.h"
#include "udpsocket.h"
#include "urlencoding.h"

#include <QStringList>

namespace {

const QString NoMACAddress = QStringLiteral("00:00:00:00:00:00");

QString UpperASCII(const QString& Text) {
    QString Result = Text;
    for (QChar& C : Result)
        if (C >= QLatin1Char('a') && C <= QLatin1Char('z'))
            C = QChar(C.unicode() - 'a' + 'A');
    return Result;
}

int HexDigitValue(QChar C) {
    // Non-ASCII characters give -1 before reaching the byte-based helper in the global namespace,
    // which the :: prefix selects instead of this function.
    return C.unicode() < 128 ? ::HexDigitValue(static_cast<unsigned char>(C.unicode())) : -1;
}

QString PadPair(const QString& Part) {
    // A one-digit group such as "A" becomes "0A"; an empty group stays empty, which leaves the
    // result short.
    return Part.size() == 1 ? QLatin1Char('0') + Part : Part;
}

// Splits Text at Separator into Parts fields: the first ones one each, the last one holding the
// rest. Fields that the text does not reach are ''. Nothing changes when Text has no separator.
void SplitFields(const QString& Text, QChar Separator, const QList<QString*>& Parts) {
    // Parts must hold at least one field. A middle field is filled only when a later text field
    // exists, and the last part always gets the final field: "10.0.1" into four gives "10", "0",
    // "" and "1", while "1.2.3.4.5" gives a last part of "4.5".
    if (!Text.contains(Separator))
        return;
    const QStringList Fields = Text.split(Separator);
    const qsizetype Count = Fields.size();
    const qsizetype Last = Parts.size() - 1;
    *Parts[0] = Fields.first();
    for (qsizetype I = 1; I < Last; ++I)
        *Parts[I] = Count > I + 1 ? Fields[I] : QString();
    *Parts[Last] = Count > Last + 1 ? Fields.mid(Last).join(Separator) : Fields.last();
}

} // namespace

QString NetworkInterfacesText() {
    const QList<TNetworkInterfaceInfo> Interfaces = ListNetworkInterfaces();
    QString Lines;
    for (const TNetworkInterfaceInfo& Interface : Interfaces) {
        // An offline entry reads "(Hardware Port: Wi-Fi, Device: en0), IP: N/A, Status: OFFLINE"
        // plus a line feed before the rewrite below.
        Lines += QStringLiteral("(Hardware Port: ") + Interface.Name + QStringLiteral(", Device: ") +
                 Interface.Device + QLatin1Char(')');
        // An interface with no device counts as offline even when it reports online.
        if (!Interface.Device.isEmpty() && Interface.Online)
            Lines += QStringLiteral(", IP: ") + Interface.IPv4Address + QStringLiteral(", Status: ONLINE");
        else
            Lines += QStringLiteral(", IP: N/A, Status: OFFLINE");
        Lines += QLatin1Char('\n');
    }
    // One left-to-right pass, as the service list of the system is turned into lines.
    QString Result;
    Result.reserve(Lines.size());
    const QString Port = QStringLiteral("Hardware Port");
    // Traced on the offline line above: "(" and ")" are dropped, "Hardware Port" becomes "Name",
    // and each ", " becomes a line feed, giving "Name: Wi-Fi", "Device: en0", "IP: N/A", "Status:
    // OFFLINE". A comma with a space or a parenthesis inside a name is rewritten in the same way.
    for (qsizetype I = 0; I < Lines.size();) {
        if (Lines[I] == QLatin1Char(',') && I + 1 < Lines.size() && Lines[I + 1] == QLatin1Char(' ')) {
            Result += QLatin1Char('\n');
            I += 2;
        } else if (Lines[I] == QLatin1Char('(') || Lines[I] == QLatin1Char(')')) {
            ++I;
        } else if (QStringView(Lines).mid(I).startsWith(Port)) {
            Result += QStringLiteral("Name");
            I += Port.size();
        } else {
            Result += Lines[I];
            ++I;
        }
    }
    return Result;
}

int RSSIToLevel(int RSSI, int Max) {
    if (RSSI <= -110)
        return 0;
    if (RSSI >= -55)
        return Max;
    // Linear between -110 and -55 dBm, truncated: -80 with Max 4 gives 30 * 4 / 55 = 2.18, so 2.
    return static_cast<int>(double(RSSI + 110) * double(Max) / 55.0);
}

bool PingHost(const QString& Host, int Count, int Timeout) {
    return RunPing(BareHost(Host), Count, Timeout).Answered;
}

QString GetMACAddress(const QString& Host, bool SkipPing) {
    // A failed ping, two requests with two seconds each, ends the lookup before arp runs.
    if (!SkipPing && !PingHost(Host, 2, 2))
        return NoMACAddress;
    // Host must pass IsSafeOperand before it becomes an argument of arp.
    if (Host.isEmpty() || !IsSafeOperand(Host))
        return NoMACAddress;
    const TProcessResult Result =
        RunProcess(QStringLiteral("/usr/sbin/arp"), {QStringLiteral("-n"), Host}, 10000);
    // The exit status is not looked at; only the output text is parsed.
    return ExtractMACAddress(QString::fromUtf8(Result.Output));
}

QString ExtractMACAddress(const QString& Text) {
    const qsizetype FirstColon = Text.indexOf(QLatin1Char(':'));
    if (FirstColon < 0)
        return NoMACAddress;
    // Takes the 17 characters that start two before the first colon, the width of six two-digit
    // pairs with five colons. Five colon-ended groups are then padded, and the last pair comes
    // from the remaining text; a group of any other width makes the result differ from 17
    // characters, which gives no address.
    QString Rest = TrimControlCharacters(UpperASCII(Text).mid(std::max<qsizetype>(0, FirstColon - 2), 17));
    QString Result;
    for (int I = 0; I < 5; ++I) {
        const qsizetype Colon = Rest.indexOf(QLatin1Char(':'));
        const QString Part = Colon < 0 ? QString() : Rest.left(Colon);
        if (Colon >= 0)
            Rest.remove(0, Colon + 1);
        Result += PadPair(Part) + QLatin1Char(':');
    }
    Result += PadPair(TrimControlCharacters(Rest.left(2)));
    return Result.size() == 17 ? Result : NoMACAddress;
}

QByteArray WakeOnLANPacket(const QString& MAC) {
    QString Digits = MAC;
    Digits.remove(QLatin1Char(':'));
    // Colons are removed first; fewer than 12 characters remaining gives an empty packet, and
    // anything beyond the first 12 is ignored.
    if (Digits.size() < 12)
        return QByteArray();
    QByteArray Address;
    for (int I = 0; I < 6; ++I) {
        // Exactly two hex digits: a sign or a blank makes the pair count as 0, not a number.
        const int High = HexDigitValue(Digits[I * 2]);
        const int Low = HexDigitValue(Digits[I * 2 + 1]);
        Address += char(High >= 0 && Low >= 0 ? High * 16 + Low : 0);
    }
    // Six 0xFF bytes followed by the 6-byte address 16 times: 6 + 96 = 102 bytes.
    QByteArray Packet(6, char(0xFF));
    for (int I = 0; I < 16; ++I)
        Packet += Address;
    return Packet;
}

void SendWakeOnLAN(const QString& MAC, const QString& Broadcast, int Port) {
    if (MAC.isEmpty())
        return;
    const QByteArray Packet = WakeOnLANPacket(MAC);
    if (Packet.isEmpty())
        return;
    SendUdpDatagrams(Broadcast.isEmpty() ? QStringLiteral("255.255.255.255") : Broadcast, Port, Packet, 4);
}

void SplitIPv4Address(const QString& Text, QString& A, QString& B, QString& C, QString& D) {
    QString Kept;
    // Everything but digits and dots is dropped before splitting.
    for (const QChar Ch : Text)
        if ((Ch >= QLatin1Char('0') && Ch <= QLatin1Char('9')) || Ch == QLatin1Char('.'))
            Kept += Ch;
    SplitFields(Kept, QLatin1Char('.'), {&A, &B, &C, &D});
}

void SplitMACAddress(const QString& Text, QString& P1, QString& P2, QString& P3, QString& P4, QString& P5,
                     QString& P6) {
    QString Kept;
    // Upper-cased first, so lower-case hex digits pass the filter; every other character is
    // dropped.
    for (const QChar Ch : UpperASCII(Text))
        if ((Ch >= QLatin1Char('0') && Ch <= QLatin1Char('9')) ||
            (Ch >= QLatin1Char('A') && Ch <= QLatin1Char('F')) || Ch == QLatin1Char(':'))
            Kept += Ch;
    SplitFields(Kept, QLatin1Char(':'), {&P1, &P2, &P3, &P4, &P5, &P6});
}
