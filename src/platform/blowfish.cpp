#include "blowfish.h"

// The low-level Blowfish calls are what this format needs (single blocks, our own byte order);
// OpenSSL 3 marks them deprecated in favour of its EVP layer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <stdexcept>

struct TBlowfish::TSchedule {
    BF_KEY Key;
};

TBlowfish::TBlowfish(const QByteArray& Key) : Schedule(std::make_unique<TSchedule>()) {
    if (Key.isEmpty())
        throw std::invalid_argument("Blowfish needs a key of at least one byte");
    BF_set_key(&Schedule->Key, int(Key.size()), reinterpret_cast<const unsigned char*>(Key.constData()));
}

TBlowfish::~TBlowfish() = default;

void TBlowfish::EncipherBlock(uint32_t& Left, uint32_t& Right) const {
    BF_LONG Data[2] = {Left, Right};
    BF_encrypt(Data, &Schedule->Key);
    Left = uint32_t(Data[0]);
    Right = uint32_t(Data[1]);
}

void TBlowfish::DecipherBlock(uint32_t& Left, uint32_t& Right) const {
    BF_LONG Data[2] = {Left, Right};
    BF_decrypt(Data, &Schedule->Key);
    Left = uint32_t(Data[0]);
    Right = uint32_t(Data[1]);
}
