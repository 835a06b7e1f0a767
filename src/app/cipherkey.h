#pragma once

#include <QString>

// The key of the values that the preference file keeps enciphered: the environment variable
// DROVANA_CIPHER_KEY when it is set and not empty, else the key chosen when the program was built
// (the CMake cache entry DROVANA_CIPHER_KEY). A file written under one key reads back only under
// the same key. Only its first 56 bytes count.
QString CipherKey();
