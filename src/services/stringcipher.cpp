/*
 * Enciphers and deciphers the stored-credential format. EncryptRaw puts a length word in front of
 * the text, pads to 8-byte blocks and runs each block through Blowfish; the string methods wrap
 * that in Base64 and UTF-8. Reading back goes through DecodeBase64Leniently and DecryptRaw, which
 * checks the length word against the deciphered bytes. DecryptStoredString also enciphers its
 * result again and compares it with the decoded input.
 */
#include "stringcipher.h"

#include "blowfish.h"

#include <cstdint>

namespace {

// Blowfish's key schedule takes up to 72 bytes, but stored values were made with at most 56.
constexpr qsizetype MaxKeyBytes = 56;
constexpr qsizetype BlockSize = 8;

// Bytes must hold at least 4 bytes. The unsigned cast keeps a byte such as 0xFF from
// sign-extending into the upper bits.
uint32_t LoadLittleEndian(const char* Bytes) {
    const auto* U = reinterpret_cast<const unsigned char*>(Bytes);
    return uint32_t(U[0]) | uint32_t(U[1]) << 8 | uint32_t(U[2]) << 16 | uint32_t(U[3]) << 24;
}

void StoreLittleEndian(uint32_t Value, char* Bytes) {
    for (int I = 0; I < 4; ++I)
        Bytes[I] = char((Value >> (8 * I)) & 0xFF);
}

// Runs every 8-byte block of Data through the cipher in place; Data is a whole number of blocks.
template <typename TStep> void ForEachBlock(QByteArray& Data, TStep Step) {
    char* Bytes = Data.data();
    for (qsizetype Offset = 0; Offset < Data.size(); Offset += BlockSize) {
        uint32_t Left = LoadLittleEndian(Bytes + Offset);
        uint32_t Right = LoadLittleEndian(Bytes + Offset + 4);
        Step(Left, Right);
        StoreLittleEndian(Left, Bytes + Offset);
        StoreLittleEndian(Right, Bytes + Offset + 4);
    }
}

// Pads with zero bytes up to the next multiple of 8: 13 bytes become 16, while 16 and 0 stay as
// they are.
void PadToBlocks(QByteArray& Data) {
    const qsizetype Rest = Data.size() % BlockSize;
    if (Rest != 0)
        Data.append(BlockSize - Rest, '\0');
}

int Base64Value(char C) {
    if (C >= 'A' && C <= 'Z')
        return C - 'A';
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 26;
    if (C >= '0' && C <= '9')
        return C - '0' + 52;
    if (C == '+')
        return 62;
    if (C == '/')
        return 63;
    return -1;
}

} // namespace

QByteArray DecodeBase64Leniently(const QByteArray& Text) {
    QByteArray Result;
    Result.reserve(Text.size() * 3 / 4);
    uint32_t Group = 0;
    int Count = 0;
    for (const char C : Text) {
        if (C == '=')
            break;
        const int Value = Base64Value(C);
        if (Value < 0)
            continue;
        // Each character adds 6 bits. Four characters make 24 bits, written out as 3 bytes, high
        // byte first.
        Group = Group << 6 | uint32_t(Value);
        if (++Count == 4) {
            Result.append(char(Group >> 16));
            Result.append(char(Group >> 8));
            Result.append(char(Group));
            Group = 0;
            Count = 0;
        }
    }
    // The end of the text (always filled up with "=" before decoding) closes a short group.
    if (Count == 2) {
        // Two characters hold 12 bits: the top 8 make one byte and the low 4 are padding. Three
        // characters hold 18 bits: two bytes and 2 bits of padding.
        Result.append(char(Group >> 4));
    } else if (Count == 3) {
        Result.append(char(Group >> 10));
        Result.append(char(Group >> 2));
    }
    // A single leftover character holds only 6 bits, makes no byte and is dropped.
    return Result;
}

TStringCipher::TStringCipher(const QByteArray& Key) {
    if (Key.isEmpty())
        throw TCipherError(TCipherError::EmptyKey, "the cipher key is empty");
    // Only the first 56 bytes of a longer key are used, so keys that differ only after byte 56
    // give the same cipher.
    Blowfish = std::make_unique<TBlowfish>(Key.left(MaxKeyBytes));
}

TStringCipher::~TStringCipher() = default;

QByteArray TStringCipher::EncryptRaw(const QByteArray& Plain) const {
    QByteArray Frame(4, '\0');
    // The length word is Plain's byte count, stored little-endian. For 5 bytes it is 05 00 00 00,
    // and 4 + 5 = 9 bytes are padded to 16.
    StoreLittleEndian(uint32_t(int32_t(Plain.size())), Frame.data());
    Frame += Plain;
    PadToBlocks(Frame);
    ForEachBlock(Frame, [this](uint32_t& L, uint32_t& R) { Blowfish->EncipherBlock(L, R); });
    return Frame;
}

QByteArray TStringCipher::DecryptRaw(const QByteArray& Cipher) const {
    QByteArray Frame = Cipher;
    // ForEachBlock needs whole blocks, so an input whose length is not a multiple of 8 is padded
    // with zeros rather than refused.
    PadToBlocks(Frame);
    ForEachBlock(Frame, [this](uint32_t& L, uint32_t& R) { Blowfish->DecipherBlock(L, R); });
    // Only an empty input reaches this, because padding makes any other input at least 8 bytes.
    if (Frame.size() < 4)
        throw TCipherError(TCipherError::ReadError, "the value is too short for its length");
    const int32_t Length = int32_t(LoadLittleEndian(Frame.constData()));
    // A length word of zero or less gives an empty result without an error.
    if (Length <= 0)
        return QByteArray();
    // A 16-byte frame can carry at most 12 text bytes, so a length word of 13 or more is refused.
    if (Length > Frame.size() - 4)
        throw TCipherError(TCipherError::ReadError, "the value is shorter than its length says");
    return Frame.mid(4, Length);
}

QByteArray TStringCipher::EncryptString(const QByteArray& Plain) const {
    return EncryptRaw(Plain).toBase64();
}

QByteArray TStringCipher::DecryptString(const QByteArray& Text) const {
    const QByteArray Bytes = DecodeBase64Leniently(Text);
    // Text with characters but none from the Base64 alphabet (such as "===") is a StreamError. An
    // empty Text goes on, and DecryptRaw throws ReadError for it.
    if (!Text.isEmpty() && Bytes.isEmpty())
        throw TCipherError(TCipherError::StreamError, "the value holds no Base64 data");
    return DecryptRaw(Bytes);
}

QString TStringCipher::EncryptString(const QString& Plain) const {
    // Base64 output is plain ASCII, so Latin-1 reads it unchanged.
    return QString::fromLatin1(EncryptString(Plain.toUtf8()));
}

QString TStringCipher::DecryptString(const QString& Text) const {
    return QString::fromUtf8(DecryptString(Text.toUtf8()));
}

QString TStringCipher::DecryptStoredString(const QString& Text) const {
    const QByteArray TextBytes = Text.toUtf8();
    const QString Plain = QString::fromUtf8(DecryptString(TextBytes));
    // EncryptRaw always pads with zeros and writes the exact length. A value whose padding bytes,
    // length word or UTF-8 bytes do not survive the round trip therefore fails this comparison.
    if (EncryptRaw(Plain.toUtf8()) != DecodeBase64Leniently(TextBytes))
        throw TCipherError(TCipherError::ReadError, "the value was not enciphered under this key");
    return Plain;
}
