/*
 * Uses DROVANA_CIPHER_KEY when set and not empty, else the built-in key text.
 */
#include "cipherkey.h"

#include "cipherkey_config.h"

QString CipherKey() {
    const QString FromEnvironment = qEnvironmentVariable("DROVANA_CIPHER_KEY");
    if (!FromEnvironment.isEmpty())
        return FromEnvironment;
    return QString::fromUtf8(DefaultCipherKeyText);
}
