#pragma once

#include <QByteArray>
#include <QString>

// The most bytes of UTF-8 that any one text of a notification carries.
constexpr int NotificationTextLimit = 255;

// Hands one notification to the desktop's notification service and returns at once. An empty
// SoundName keeps it silent.
void DeliverNotification(const QString& Title, const QString& Subtitle, const QString& Text,
                         const QString& SoundName);

// The longest start of Text whose UTF-8 form fits in MaxBytes, never ending inside a character.
QString CutToUtf8Bytes(const QString& Text, int MaxBytes);
