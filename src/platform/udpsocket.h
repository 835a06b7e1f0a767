#pragma once

#include <QByteArray>
#include <QString>

// Sends Data Count times as single datagrams to Host (an address or a host name) and Port from
// one socket with broadcasting allowed. Returns how many were sent; errors are not reported.
int SendUdpDatagrams(const QString& Host, int Port, const QByteArray& Data, int Count);
