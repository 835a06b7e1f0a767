#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

// The Blowfish block cipher (16 rounds, the published key schedule), one 64-bit block at a time.
// Blocks are given as their two 32-bit halves, so the caller decides the byte order.
class TBlowfish {
public:
    // Key: 1 to 72 bytes as the algorithm allows; callers limit it further where their format does.
    explicit TBlowfish(const QByteArray& Key);
    ~TBlowfish();
    TBlowfish(const TBlowfish&) = delete;
    TBlowfish& operator=(const TBlowfish&) = delete;

    void EncipherBlock(uint32_t& Left, uint32_t& Right) const;
    void DecipherBlock(uint32_t& Left, uint32_t& Right) const;

private:
    struct TSchedule;
    std::unique_ptr<TSchedule> Schedule;
};
