#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Reads an XML property list: a dict becomes a QVariantMap, an array a QVariantList, a string
// a QString, true and false a bool, an integer a qlonglong, a real a double. Returns false with
// ErrorText for anything else.
bool ReadPropertyList(const QByteArray& Xml, QVariant* Value, QString* ErrorText);
