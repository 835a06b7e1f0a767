// Stand-in for libFuzzer's driver in builds without clang: feeds every file of the given corpus
// folders and a fixed batch of generated inputs to the fuzz entry point.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv) {
    size_t Count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code Error;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(argv[i], Error)) {
            if (!Entry.is_regular_file())
                continue;
            std::ifstream In(Entry.path(), std::ios::binary);
            std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                                       std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
            ++Count;
        }
    }
    std::mt19937 Random(20151207);
    const char Alphabet[] = "=[]; \n\r\t\"'abcABC019_-{}:/\\\x01\x7f\xc3\xa9\xff";
    for (int Round = 0; Round < 20000; ++Round) {
        std::vector<uint8_t> Bytes(Random() % 256);
        for (auto& Byte : Bytes)
            Byte =
                (Random() % 4 == 0) ? uint8_t(Random()) : uint8_t(Alphabet[Random() % (sizeof Alphabet - 1)]);
        LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
        ++Count;
    }
    std::printf("fuzz replay: %zu inputs\n", Count);
    return 0;
}
