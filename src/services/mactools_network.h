#pragma once

#include <QByteArray>
#include <QString>

// Network probes and Wake-on-LAN. Every call blocks until the tools it starts have ended; none
// reports an error to its caller.

// Four lines per network service ("Name: ", "Device: ", "IP: ", "Status: "), each ending with a
// line feed; '' when there is no network service.
QString NetworkInterfacesText();

// A Wi-Fi signal (dBm) as a level from 0 to Max.
int RSSIToLevel(int RSSI, int Max);

// True when Host answers a ping (Count requests, Timeout seconds to wait for each).
bool PingHost(const QString& Host, int Count, int Timeout);

// The MAC address of Host from the ARP table, after a successful ping unless SkipPing is set;
// "00:00:00:00:00:00" when there is none.
QString GetMACAddress(const QString& Host, bool SkipPing);

// The first MAC address in a tool's output, as six upper-case pairs joined by ":";
// "00:00:00:00:00:00" when there is none.
QString ExtractMACAddress(const QString& Text);

// The 102-byte magic packet for MAC (12 hex digits, colons ignored); empty for a short MAC.
QByteArray WakeOnLANPacket(const QString& MAC);

// Sends the magic packet four times to Broadcast ("255.255.255.255" when empty) and Port.
void SendWakeOnLAN(const QString& MAC, const QString& Broadcast, int Port);

// The four fields of an IPv4 address as typed; A to D keep their values when Text has no ".".
void SplitIPv4Address(const QString& Text, QString& A, QString& B, QString& C, QString& D);

// The six pairs of a MAC address as typed; P1 to P6 keep their values when Text has no ":".
void SplitMACAddress(const QString& Text, QString& P1, QString& P2, QString& P3, QString& P4, QString& P5,
                     QString& P6);
