// CString append, message formatting and UTF-8 decoding, side by side with std::string equivalents.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Core/CString.h"

using qor::CString;
using qor::CStringArray;

namespace {

// ---------------------------------------------------------------------------------------------
// Append: a 16-character piece appended n times to a fresh string.

const char kPiece[] = "parameter-name/x";

// Each iteration starts from an empty string, so the time includes every reallocation on the way
// to n * 16 characters, for example 4096 for n = 256.
void BM_Append_CString(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const CString piece(kPiece);
    for (auto _ : state) {
        CString s;
        for (int i = 0; i < n; ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.data8());
    }
    // Items are appends, so items per second compare directly with the std::string run of the same
    // n.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Append_StdString(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string piece(kPiece);
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// ---------------------------------------------------------------------------------------------
// Format: a typical error message template with three arguments.

const char kTemplate[] = "Unable to open file '%1' for %2 (error %3, flags %4).";
const char* const kArgs[] = {"/home/user/.config/Brimsel/Audio Plug-Ins/settings", "rewriting", "13", "0"};

// The std::string reference: the same %N rules over std::string.
std::string formatStd(const std::string& pattern, const std::vector<std::string>& args) {
    // Copies characters up to each percent sign. A percent at the very end is dropped, and %%
    // gives one %. %1 to %9 insert the argument at that position if it exists, and any other
    // character after % is dropped along with it. With kTemplate, %4 inserts kArgs[3].
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= pattern.size()) break;
        const char next = pattern[++i];
        if (next == '%') {
            out.push_back('%');
        } else if (next >= '1' && next <= '9') {
            const size_t index = static_cast<size_t>(next - '1');
            if (index < args.size()) out.append(args[index]);
        }
    }
    return out;
}

// The argument array is built once, outside the loop, so only format itself is timed.
void BM_Format_CString(benchmark::State& state) {
    const CString pattern(kTemplate);
    CStringArray args;
    for (const char* a : kArgs)
        args.append(CString(a));
    for (auto _ : state) {
        CString s = pattern.format(args);
        benchmark::DoNotOptimize(s.data8());
    }
}

void BM_Format_StdString(benchmark::State& state) {
    const std::string pattern(kTemplate);
    const std::vector<std::string> args(std::begin(kArgs), std::end(kArgs));
    for (auto _ : state) {
        std::string s = formatStd(pattern, args);
        benchmark::DoNotOptimize(s.data());
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 decode: mostly ASCII names (stays 8-bit) and a mixed text with 2-, 3- and 4-byte sequences.

std::string asciiText() {
    // Repeats a 19-character name until there are at least 200 bytes: 11 copies, 209 bytes.
    std::string s;
    while (s.size() < 200)
        s += "plugin.modMain.band";
    return s;
}

std::string mixedText() {
    std::string s;
    while (s.size() < 200)
        s += "Caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80 ";
    return s;
}

// The std reference: a plain loop decoding into std::u16string (code points keep their low 16 bits).
std::u16string decodeStd(const char* text) {
    // The lead byte gives the payload bits and the number of continuation bytes. A byte that is
    // neither ASCII nor a valid lead is skipped, and continuation bytes contribute their low six
    // bits without their top bits being checked.
    std::u16string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned b = *p++;
        unsigned cp;
        int more;
        if (b < 0x80) {
            cp = b;
            more = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            more = 3;
        } else {
            continue;
        }
        for (; more > 0 && *p; --more)
            cp = (cp << 6) | (*p++ & 0x3F);
        // Stops when the text ends inside a sequence or a sequence decodes to zero, keeping what
        // was decoded so far.
        if (more > 0 || cp == 0) break;
        // Code points above 0xFFFF keep only their low 16 bits, so 0x12345 is stored as 0x2345 and
        // no surrogate pair is produced.
        out.push_back(static_cast<char16_t>(cp));
    }
    return out;
}

void BM_Utf8Decode_CString(benchmark::State& state) {
    // Argument 0 selects the ASCII text and 1 the mixed text; the label set below names which one
    // ran.
    const std::string text = state.range(0) == 0 ? asciiText() : mixedText();
    for (auto _ : state) {
        CString s;
        s.assignUtf8(text.c_str());
        benchmark::DoNotOptimize(s.data8());
    }
    // Bytes are the UTF-8 input length, so both decoders report the same bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
}

void BM_Utf8Decode_StdU16String(benchmark::State& state) {
    const std::string text = state.range(0) == 0 ? asciiText() : mixedText();
    for (auto _ : state) {
        std::u16string s = decodeStd(text.c_str());
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
}

} // namespace

// Three lengths, 2, 16 and 256 appends, show how the cost of growth scales with string size.
BENCHMARK(BM_Append_CString)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_Append_StdString)->Arg(2)->Arg(16)->Arg(256);
BENCHMARK(BM_Format_CString);
BENCHMARK(BM_Format_StdString);
BENCHMARK(BM_Utf8Decode_CString)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8Decode_StdU16String)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
