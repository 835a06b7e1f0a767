#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The outputs of the tools behind the network information page, read into what its tables show.

// One network of the Wi-Fi scan report.
struct TWiFiNetwork {
    QString SSID;
    // dBm; -100 when the report's value is not a number.
    int RSSI = -100;
    QString Channel;
    bool Secure = false;
};

struct TWiFiScanReport {
    // The tool reported that its scan failed.
    bool ScanFailed = false;
    // The network the computer is joined to; '' for none.
    QString CurrentNetwork;
    // In the report's lines' case-insensitive text order.
    QList<TWiFiNetwork> Networks;
    // Lines that are none of the report's forms.
    int LinesNotUnderstood = 0;
};

// Reads the scan report of wavelist. Each line is taken whole and only in the report's exact
// forms, so that a network name cannot stand in for another line or shift the fields after it;
// names are shown as VisibleText makes them.
TWiFiScanReport ParseWiFiScanReport(const QByteArray& Output);

// The named hosts of the output of "arp -a", one line per host: the name, two blanks and
// "(IP: " with the address and ")", in case-insensitive order, each once. Names are shown as
// VisibleText makes them; only a host that arp lists without a name ("?") is left out.
QStringList ArpHostLines(const QByteArray& Output);

// One network service of the text of NetworkInterfacesText.
struct TNetworkServiceRow {
    QString Status;
    QString Name;
    QString Address;
    QString Device;
};

// Four lines per service; an incomplete last block is left out.
QList<TNetworkServiceRow> NetworkServiceRows(const QString& Text);

// The second lines of the two grids' rows.
QString ServiceDetailLine(const TNetworkServiceRow& Row);
QString WiFiDetailLine(const QString& Channel, const QString& RSSI);
