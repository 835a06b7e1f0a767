#pragma once

// Sets a Boolean flag for the life of the guard and puts back the value it had before, so guards
// of the same flag nest: an inner guard ending does not clear what an outer one set.
class TScopedFlag {
public:
    explicit TScopedFlag(bool& AFlag, bool Value = true) : Flag(AFlag), Previous(AFlag) { Flag = Value; }
    ~TScopedFlag() { Flag = Previous; }
    TScopedFlag(const TScopedFlag&) = delete;
    TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
    bool& Flag;
    bool Previous;
};
