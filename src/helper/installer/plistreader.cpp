/*
 * Turns an XML property list into nested QVariant values. ReadPropertyList checks that the
 * document opens with a plist element, hands its one child to ReadValue, which calls itself for
 * every dict and array member while counting depth, and then makes sure no second element follows.
 * Any failure ends the whole read.
 */
#include "plistreader.h"

#include <QXmlStreamReader>

namespace {

// The top value has depth 0, so values may sit at depths 0 to 32; a 34th level fails even when it
// is a scalar, which bounds the recursion.
constexpr int MaxDepth = 32;

// Called with the reader on a value's start element; on success the reader is left on that value's
// end element, so the caller's loop moves on to the next sibling.
bool ReadValue(QXmlStreamReader& Xml, int Depth, QVariant* Value, QString* ErrorText) {
    const QString Kind = Xml.name().toString();
    if (Depth > MaxDepth) {
        *ErrorText = QStringLiteral("property list nested too deeply");
        return false;
    }
    if (Kind == QLatin1String("dict")) {
        QVariantMap Map;
        while (Xml.readNextStartElement()) {
            if (Xml.name() != QLatin1String("key")) {
                *ErrorText = QStringLiteral("a dict holds <%1> where a key belongs").arg(Xml.name());
                return false;
            }
            const QString Key = Xml.readElementText();
            if (!Xml.readNextStartElement()) {
                *ErrorText = QStringLiteral("the key %1 has no value").arg(Key);
                return false;
            }
            QVariant Item;
            if (!ReadValue(Xml, Depth + 1, &Item, ErrorText))
                return false;
            // A repeated key replaces the earlier value, so the last one wins.
            Map.insert(Key, Item);
        }
        *Value = Map;
    } else if (Kind == QLatin1String("array")) {
        QVariantList List;
        while (Xml.readNextStartElement()) {
            QVariant Item;
            if (!ReadValue(Xml, Depth + 1, &Item, ErrorText))
                return false;
            List.append(Item);
        }
        *Value = List;
    } else if (Kind == QLatin1String("string")) {
        *Value = Xml.readElementText();
    } else if (Kind == QLatin1String("true") || Kind == QLatin1String("false")) {
        *Value = Kind == QLatin1String("true");
        Xml.skipCurrentElement();
    } else if (Kind == QLatin1String("integer")) {
        bool Ok = false;
        *Value = Xml.readElementText().trimmed().toLongLong(&Ok);
        if (!Ok) {
            *ErrorText = QStringLiteral("an integer that is not a number");
            return false;
        }
    } else if (Kind == QLatin1String("real")) {
        bool Ok = false;
        *Value = Xml.readElementText().trimmed().toDouble(&Ok);
        if (!Ok) {
            *ErrorText = QStringLiteral("a real that is not a number");
            return false;
        }
    } else {
        *ErrorText = QStringLiteral("unknown property list element <%1>").arg(Kind);
        return false;
    }
    // A loop left on a reader error rather than an end element fails here with no message of its
    // own; ReadPropertyList then reports the reader's.
    return !Xml.hasError();
}

} // namespace

bool ReadPropertyList(const QByteArray& Text, QVariant* Value, QString* ErrorText) {
    QXmlStreamReader Xml(Text);
    QString Error;
    bool Ok = Xml.readNextStartElement() && Xml.name() == QLatin1String("plist") &&
              Xml.readNextStartElement() && ReadValue(Xml, 0, Value, &Error);
    if (Ok) {
        // Nothing but the end of the document may follow the one value.
        while (Ok && !Xml.atEnd()) {
            Xml.readNext();
            if (Xml.isStartElement())
                Ok = false;
        }
        Ok = Ok && !Xml.hasError();
    }
    // The message from ReadValue comes first, then the reader's, such as one for a malformed tag,
    // then a generic one.
    if (!Ok && ErrorText) {
        if (!Error.isEmpty())
            *ErrorText = Error;
        else if (Xml.hasError())
            *ErrorText = Xml.errorString();
        else
            *ErrorText = QStringLiteral("not a property list");
    }
    return Ok;
}
