// vsthost: loads a VST 2.4 plug-in library and shows, drives and measures it from the command line.
// Exit status: 0 done, 1 a file or the plug-in failed, 2 bad arguments.
#include "VstHostEditor.h"
#include "VstHostLib.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using vsthost::CPlugin;
namespace vst = qor::vst;

// The exit statuses of main and of run. A success returns 0 directly, and any status other than 0
// from a step ends the run at once.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Upper bound, 64 MiB, on a chunk file read by readFileBytes. The file's size is checked before
// any byte is read, so a larger file is refused instead of being loaded.
constexpr size_t kMaxChunkFileBytes = 64 * 1024 * 1024;

// Printed by --help on stdout, and after every usage error on stderr by main.
const char* const kUsage =
    "usage: vsthost PLUGIN.so [options]\n"
    "  --info                print name, vendor, unique id, channels, parameters and programs\n"
    "                        (the default when nothing else is asked)\n"
    "  --input FILE          render an audio file (WAV, FLAC, AIFF) through the plug-in\n"
    "  --signal KIND         render a generated signal: sine:HZ[:DBFS], sweep:HZ:HZ[:DBFS],\n"
    "                        noise[:DBFS], impulse or silence\n"
    "  --length SECONDS      length of the generated signal (default 1)\n"
    "  --channels N          channels of the generated signal (default 2); an input file has its own\n"
    "  --output FILE         write the rendered audio with the input's channels: .wav, .aif or .aiff\n"
    "                        in floating point, .flac in 24-bit integers (clipped at full scale); the\n"
    "                        file appears only when complete and may not be the input file\n"
    "  --rate HZ             sample rate (default 48000; an input file runs at its own rate)\n"
    "  --block FRAMES        block size (default 512)\n"
    "  --precision 32|64     sample precision (default 32)\n"
    "  --set NAME=VALUE      set a parameter, by name or index, to a normalised value in [0, 1]\n"
    "  --program N           select program N\n"
    "  --load-chunk FILE     restore the plug-in's state from a chunk file\n"
    "  --save-chunk FILE     save the plug-in's state as a chunk file\n"
    "  --bank                chunks hold the whole bank (default: the current program)\n"
    "  --gain HZ[,HZ...]     measure the gain at these frequencies (below half the rate it runs at):\n"
    "                        a steady sine of -12 dBFS, each output's level after it has settled\n"
    "  --editor              open the plug-in's editor in a window of its size on $DISPLAY (Xvfb will\n"
    "                        do) and drive it with idle calls, 30 a second\n"
    "  --frames N            idle calls before the picture is taken (default 30)\n"
    "  --screenshot FILE     with --editor: once the editor is idle (its picture no longer changes),\n"
    "                        write the window's picture as a PNG file\n"
    "  --log-edits FILE      with --editor: write the plug-in's automate, begin-edit and end-edit calls\n"
    "                        to FILE as they come, one a line (\"automate INDEX VALUE\", \"begin-edit\n"
    "                        INDEX\", \"end-edit INDEX\"); once the editor is closed, \"value INDEX VALUE\"\n"
    "                        for each parameter named there, as the host reads it back\n"
    "  --help                show this text\n";

// The parsed command line. The defaults here are what parseArguments leaves when an option is
// absent: program -1 means no --program was given, and frames is the number of idle calls for the
// editor.
struct Options {
    std::string plugin;
    bool info = false;
    std::string input, signal, output;
    double length = 1.0;
    int channels = 0; // of a generated signal; 0: not asked
    double rate = 48000.0;
    bool rateGiven = false;
    int32_t block = 512;
    bool precision64 = false;
    // Each --set in the order given, as a name (or decimal index) with a value already checked to
    // lie in [0, 1]. run applies them in this order, so a later --set of the same parameter wins.
    std::vector<std::pair<std::string, float>> sets;
    // Held as int64_t so parseInt can store into it directly. run checks it against numPrograms
    // before narrowing it to int32_t.
    int64_t program = -1;
    std::string loadChunk, saveChunk;
    bool bank = false;
    std::vector<double> gainFrequencies;
    bool editor = false;
    int64_t frames = 30;
    std::string screenshot;
    std::string logEdits;
};

// Thrown for anything asked wrongly on the command line. main prints the message and then kUsage
// and exits with kExitUsage; run catches the one checkGainFrequencies throws once a file's rate is
// known.
struct UsageError {
    std::string message;
};

// Accepts only text that strtod consumes to its end and whose value is finite. "1.5" passes, while
// "1.5x", "" and "inf" fail.
bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == 0 && std::isfinite(value);
}

// The 12-character cap keeps every accepted magnitude below 10^12, far inside int64_t, so strtoll
// cannot overflow. Each caller then checks its own range.
bool parseInt(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

// Declared ahead because parseArguments validates --signal by building a CSignal, which is defined
// further down.
void checkSignal(const std::string& description, double rate);

// Throws UsageError when a frequency to measure does not lie below half the rate the host runs at.
void checkGainFrequencies(const std::vector<double>& frequencies, double rate, const std::string& input) {
    // The limit is strict. At 48000 Hz, 23999 Hz passes and 24000 Hz throws.
    for (double f : frequencies)
        if (f >= rate / 2) {
            char limit[64], asked[64];
            std::snprintf(limit, sizeof limit, "%g Hz", rate / 2);
            std::snprintf(asked, sizeof asked, "%g Hz", f);
            // With an input file the message also names the file and its rate, because there the
            // limit comes from the file and not from --rate.
            if (!input.empty()) {
                char runs[64];
                std::snprintf(runs, sizeof runs, "%g Hz", rate);
                throw UsageError{"--gain frequencies must lie below half the sample rate (" +
                                 std::string(limit) + ": '" + input + "' runs at " + runs + "), not " +
                                 asked};
            }
            throw UsageError{"--gain frequencies must lie below half the sample rate (" + std::string(limit) +
                             "), not " + asked};
        }
}

// Walks argv once, taking each option's value from the following argument, and then checks the
// combinations that single options cannot. --help prints and exits with 0 as soon as it is met,
// even after other options.
Options parseArguments(int argc, char** argv) {
    Options options;
    // next advances i past the value it returns, so the loop's ++i lands on the following option.
    // An option that ends the line without its value throws.
    auto next = [&](int& i, const std::string& name) -> std::string {
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--input") {
            options.input = next(i, arg);
        } else if (arg == "--signal") {
            options.signal = next(i, arg);
        } else if (arg == "--output") {
            options.output = next(i, arg);
        } else if (arg == "--length") {
            if (!parseDouble(next(i, arg), options.length) || options.length <= 0 || options.length > 86400)
                throw UsageError{"--length wants seconds above 0 and at most 86400"};
        } else if (arg == "--channels") {
            int64_t channels = 0;
            if (!parseInt(next(i, arg), channels) || channels < 1 || channels > 64)
                throw UsageError{"--channels wants a channel count from 1 to 64"};
            options.channels = static_cast<int>(channels);
        } else if (arg == "--rate") {
            if (!parseDouble(next(i, arg), options.rate) || options.rate < 1000 || options.rate > 768000)
                throw UsageError{"--rate wants a sample rate from 1000 to 768000 Hz"};
            options.rateGiven = true;
        } else if (arg == "--block") {
            int64_t block = 0;
            if (!parseInt(next(i, arg), block) || block < 1 || block > 65536)
                throw UsageError{"--block wants a block size from 1 to 65536 frames"};
            options.block = static_cast<int32_t>(block);
        } else if (arg == "--precision") {
            const std::string value = next(i, arg);
            if (value != "32" && value != "64") throw UsageError{"--precision wants 32 or 64"};
            options.precision64 = value == "64";
        } else if (arg == "--set") {
            const std::string value = next(i, arg);
            // Splitting at the last '=' lets a name that itself holds '=' parse: "a=b=0.5" names
            // "a=b" with 0.5. eq == 0 rejects an empty name.
            const size_t eq = value.rfind('=');
            double normalised = 0;
            if (eq == std::string::npos || eq == 0 || !parseDouble(value.substr(eq + 1), normalised) ||
                normalised < 0.0 || normalised > 1.0)
                throw UsageError{"--set wants NAME=VALUE with a value from 0 to 1, not '" + value + "'"};
            options.sets.emplace_back(value.substr(0, eq), static_cast<float>(normalised));
        } else if (arg == "--program") {
            if (!parseInt(next(i, arg), options.program) || options.program < 0)
                throw UsageError{"--program wants a program number from 0"};
        } else if (arg == "--load-chunk") {
            options.loadChunk = next(i, arg);
        } else if (arg == "--save-chunk") {
            options.saveChunk = next(i, arg);
        } else if (arg == "--bank") {
            options.bank = true;
        } else if (arg == "--gain") {
            const std::string list = next(i, arg);
            size_t start = 0;
            // Takes one comma-separated field per pass. Once no comma remains, find gives npos and
            // min clamps it to the size, so the last field runs to the end and start becomes size
            // + 1, which ends the loop. An empty field, as in "100,,200" or "100,", fails
            // parseDouble and throws.
            while (start <= list.size()) {
                const size_t comma = std::min(list.find(',', start), list.size());
                double frequency = 0;
                if (!parseDouble(list.substr(start, comma - start), frequency) || frequency <= 0)
                    throw UsageError{"--gain wants frequencies above 0 Hz, separated by commas"};
                options.gainFrequencies.push_back(frequency);
                start = comma + 1;
            }
        } else if (arg == "--editor") {
            options.editor = true;
        } else if (arg == "--frames") {
            if (!parseInt(next(i, arg), options.frames) || options.frames < 0 || options.frames > 100000)
                throw UsageError{"--frames wants a frame count from 0 to 100000"};
        } else if (arg == "--screenshot") {
            options.screenshot = next(i, arg);
        } else if (arg == "--log-edits") {
            options.logEdits = next(i, arg);
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError{"unknown option '" + arg + "'"};
        } else if (options.plugin.empty()) {
            options.plugin = arg;
        } else {
            throw UsageError{"more than one plug-in given ('" + arg + "')"};
        }
    }
    if (options.plugin.empty()) throw UsageError{"no plug-in given"};
    if (!options.input.empty() && !options.signal.empty())
        throw UsageError{"--input and --signal exclude each other"};
    if (!options.output.empty() && options.input.empty() && options.signal.empty())
        throw UsageError{"--output needs --input or --signal"};
    // With nothing else asked the run prints the plug-in's information, so "vsthost PLUGIN.so"
    // alone behaves as --info.
    if (options.input.empty() && options.signal.empty() && options.gainFrequencies.empty() &&
        options.saveChunk.empty() && options.loadChunk.empty() && options.sets.empty() && options.program < 0 &&
        !options.editor)
        options.info = true;
    if (!options.screenshot.empty() && !options.editor) throw UsageError{"--screenshot needs --editor"};
    if (!options.logEdits.empty() && !options.editor) throw UsageError{"--log-edits needs --editor"};
    if (options.channels > 0 && options.signal.empty())
        throw UsageError{"--channels is for --signal (an input file has its own channels)"};
    // A generated signal always runs at --rate, so it is fully validated here, before any plug-in
    // loads.
    if (!options.signal.empty()) checkSignal(options.signal, options.rate);
    // With an input file the rate is the file's: its frequencies are checked once the file is open.
    if (options.input.empty()) checkGainFrequencies(options.gainFrequencies, options.rate, "");
    return options;
}

// ---- generated signals ----

class CSignal {
public:
    // Throws UsageError for a malformed description.
    CSignal(const std::string& description, double rate) : m_rate(rate) {
        // The description is split at every colon: "sweep:20:20000:-12" gives {"sweep", "20",
        // "20000", "-12"}. A description without a colon gives one field, and "sine:440:" gives a
        // trailing empty field that number then rejects.
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            const size_t colon = description.find(':', start);
            fields.push_back(description.substr(start, colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        const std::string& kind = fields[0];
        // Returns the fallback for a field that is absent, and throws for a present field that is
        // not a finite number.
        auto number = [&](size_t i, double fallback) {
            if (i >= fields.size()) return fallback;
            double value = 0;
            if (!parseDouble(fields[i], value))
                throw UsageError{"bad number in --signal '" + description + "'"};
            return value;
        };
        // The frequency field is required and must lie strictly between 0 and half the rate, for
        // example below 24000 Hz at 48000 Hz.
        auto frequency = [&](size_t i) {
            if (i >= fields.size()) throw UsageError{"--signal '" + description + "' needs a frequency"};
            const double f = number(i, 0);
            if (f <= 0 || f >= rate / 2)
                throw UsageError{"--signal frequencies must lie between 0 Hz and half the sample rate"};
            return f;
        };
        // The index at which an optional dBFS level may follow. It is 99 for impulse and silence,
        // which take no extra fields at all.
        size_t levelField = 1;
        if (kind == "sine") {
            m_kind = Kind::Sine;
            m_f1 = frequency(1);
            levelField = 2;
        } else if (kind == "sweep") {
            m_kind = Kind::Sweep;
            m_f1 = frequency(1);
            m_f2 = frequency(2);
            levelField = 3;
        } else if (kind == "noise") {
            m_kind = Kind::Noise;
        } else if (kind == "impulse") {
            m_kind = Kind::Impulse;
            levelField = 99;
        } else if (kind == "silence") {
            m_kind = Kind::Silence;
            levelField = 99;
        } else {
            throw UsageError{"unknown --signal '" + description + "'"};
        }
        // At most one field is allowed beyond levelField - 1. "sine:440:-6" has three fields with
        // levelField 2 and passes, while "sine:440:-6:1" fails. Impulse and silence must be the
        // bare word.
        if (fields.size() > levelField + 1 || (levelField == 99 && fields.size() > 1))
            throw UsageError{"too many fields in --signal '" + description + "'"};
        // For impulse and silence field 99 never exists, so the level falls back to -6 and their
        // samples ignore it. The default of -6 dBFS gives an amplitude of about 0.501.
        const double level = number(levelField, -6.0);
        if (level > 0) throw UsageError{"--signal levels are at most 0 dBFS"};
        // dBFS to linear amplitude: -12 dBFS gives 10^(-0.6), about 0.251.
        m_amplitude = std::pow(10.0, level / 20.0);
    }

    // The sweep's span in frames, which render sets to the total before sampling. Until it is set,
    // the max in sample treats the sweep as one frame long.
    void setLength(int64_t frames) { m_length = frames; }

    // Sine and sweep are computed from t and the rate alone, so they need no running state. Noise
    // draws from the generator, so its samples follow the order of calls; render asks for each t
    // once, in increasing order.
    double sample(int64_t t) {
        const double time = static_cast<double>(t) / m_rate;
        switch (m_kind) {
        case Kind::Sine:
            return m_amplitude * std::sin(2.0 * std::numbers::pi * m_f1 * time);
        case Kind::Sweep: {
            // Exponential sweep from f1 to f2 over the whole length.
            const double duration = static_cast<double>(std::max<int64_t>(m_length, 1)) / m_rate;
            // With k = ln(f2/f1), the instantaneous frequency f1·exp(k·time/duration) runs from f1
            // at time 0 to f2 at the end, and the phase is 2π times its integral. Equal
            // frequencies make k zero and would divide by it, so a plain sine at f1 is used
            // instead. For 20 to 20000 Hz, k = ln 1000 ≈ 6.91.
            const double k = std::log(m_f2 / m_f1);
            const double phase = std::abs(k) < 1e-12 ? 2.0 * std::numbers::pi * m_f1 * time
                                                     : 2.0 * std::numbers::pi * m_f1 * duration / k *
                                                           (std::exp(time / duration * k) - 1.0);
            return m_amplitude * std::sin(phase);
        }
        case Kind::Noise:
            return m_amplitude * m_noise(m_random);
        case Kind::Impulse:
            // The impulse is one full-scale sample at frame 0, whatever level was given.
            return t == 0 ? 1.0 : 0.0;
        case Kind::Silence:
            return 0.0;
        }
        // Reached only if m_kind held a value outside the enum. It keeps every path returning a
        // value.
        return 0.0;
    }

private:
    enum class Kind { Sine, Sweep, Noise, Impulse, Silence };
    Kind m_kind = Kind::Silence;
    double m_rate;
    double m_f1 = 0, m_f2 = 0, m_amplitude = 1.0;
    int64_t m_length = 0;
    // A fixed seed makes a noise signal the same on every run, so renders of it can be compared.
    std::mt19937 m_random{12345};
    std::uniform_real_distribution<double> m_noise{-1.0, 1.0};
};

// Builds a CSignal and discards it, only for the UsageError its constructor throws on a bad
// description.
void checkSignal(const std::string& description, double rate) {
    CSignal check(description, rate);
}

// ---- files ----

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // Reads a whole chunk file into bytes. Here only a path that exists and is not a regular file,
    // such as a folder, is refused; a missing path falls through to ifstream, whose errno supplies
    // the message.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read '" + path + "': not a regular file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    // The size comes from seeking to the end. A stream that cannot seek reports -1 from tellg and
    // is refused.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) {
        error = "cannot read '" + path + "': not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(size) > kMaxChunkFileBytes) {
        error = "'" + path + "' is too large for a chunk";
        return false;
    }
    file.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    // An empty file is accepted and leaves bytes empty.
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // Truncates and writes in place. Unlike COutputFile, a failure partway can leave a partial
    // chunk file at the path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file ||
        !file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size())) ||
        !file.flush()) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

// The output file format from the extension; 0 when it is not known. WAV and AIFF hold floating-point
// samples of the processing precision, FLAC 24-bit integers.
int formatFor(const std::string& path, bool precision64) {
    // The extension is whatever follows the last dot, lowercased, so "MIX.WAV" gives wav. A path
    // without a dot gives 0.
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const int sample = precision64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    if (ext == "wav") return SF_FORMAT_WAV | sample;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | sample;
    // FLAC is always 24-bit integers, whatever the precision, so its samples are clipped at full
    // scale by COutputFile::finishOpen.
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

// Every subformat other than float or double counts as integer. With formatFor that means only
// FLAC.
bool isIntegerFormat(int format) {
    const int sample = format & SF_FORMAT_SUBMASK;
    return sample != SF_FORMAT_FLOAT && sample != SF_FORMAT_DOUBLE;
}

// True when both paths name one existing file (the same device and inode, whatever the names and links).
bool sameFile(const std::string& a, const std::string& b) {
    // stat follows symbolic links, so a link and the file it leads to compare equal. A path that
    // does not exist gives false.
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The rendered audio file. A regular file is written under a temporary name in its folder and renamed
// over the asked name only once complete, so a failure leaves no partial file and an older file of that
// name stays as it was. (A device or pipe given as the output is written directly.)
class COutputFile {
public:
    COutputFile() = default;
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;
    ~COutputFile() { abandon(); }

    // Opens the file; on failure the message is in error.
    bool open(const std::string& path, SF_INFO& info, std::string& error) {
        // m_path keeps the name as given, for messages. m_target, set below, is where the finished
        // file is renamed to.
        m_path = path;
        m_integer = isIntegerFormat(info.format);
        struct stat existing {};
        const bool exists = stat(path.c_str(), &existing) == 0;
        // A device or pipe cannot be renamed over, so libsndfile writes to it directly. No
        // temporary exists and m_fd stays -1, which makes finish skip the rename.
        if (exists && !S_ISREG(existing.st_mode)) {
            m_handle = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!m_handle) {
                error = cause(sf_strerror(nullptr));
                return false;
            }
            return finishOpen();
        }
        // Through a symbolic link the file it leads to is replaced, not the link.
        std::error_code ec;
        std::filesystem::path target = path;
        if (std::filesystem::is_symlink(target, ec)) {
            // weakly_canonical resolves the links along the path. If that fails, the link's own
            // path is kept, and the rename then replaces the link itself.
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
            if (!ec) target = resolved;
        }
        m_target = target.string();
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        // The temporary sits in the target's folder so that the rename stays on one filesystem.
        // "out/mix.wav" gives "out/.mix.wav.vsthost-" followed by the six characters mkstemp fills
        // in.
        std::string pattern = (folder / ("." + target.filename().string() + ".vsthost-XXXXXX")).string();
        m_fd = mkstemp(pattern.data());
        if (m_fd < 0) {
            error = cause(std::strerror(errno));
            return false;
        }
        // From here every failure goes through abandon, which unlinks the temporary, and so does
        // the destructor if finish never succeeds.
        m_temporary = pattern;
        // The mode a new file gets (or the replaced file had), not mkstemp's 0600.
        mode_t mode = 0;
        if (exists) {
            mode = existing.st_mode & 07777;
        } else {
            // The umask can only be read by setting it, so it is set to 0 and restored at once. A
            // mask of 022 gives mode 0644.
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(m_fd, mode) != 0) {
            error = cause(std::strerror(errno));
            abandon();
            return false;
        }
        // SF_FALSE keeps the descriptor open when the handle closes, so finish can fsync and close
        // it itself.
        m_handle = sf_open_fd(m_fd, SFM_WRITE, &info, SF_FALSE);
        if (!m_handle) {
            error = cause(sf_strerror(nullptr));
            abandon();
            return false;
        }
        return finishOpen();
    }

    bool integer() const { return m_integer; }

    // Writes interleaved frames; on failure the message is in error.
    bool write(const double* frames, sf_count_t count, std::string& error) {
        // errno is cleared so failure can tell a system error from a library error or an encoder's
        // refusal. sf_writef_double returns fewer frames than asked when it fails.
        errno = 0;
        if (sf_writef_double(m_handle, frames, count) == count) return true;
        const int systemError = errno;
        error = failure(systemError);
        return false;
    }

    // Completes the file and puts it in place; on failure it is removed and the message is in error.
    bool finish(std::string& error) {
        // The order matters: first the libsndfile handle is synced and closed, then the descriptor
        // is fsynced and closed, and only then is the temporary renamed. An older file at the
        // target is replaced only once the new one is complete.
        errno = 0;
        if (m_handle) {
            sf_write_sync(m_handle);
            const int code = sf_close(m_handle);
            m_handle = nullptr;
            if (code != 0) {
                error = cause(sf_error_number(code));
                abandon();
                return false;
            }
        }
        if (m_fd >= 0) {
            // EINVAL and EROFS mean the descriptor cannot be synced at all and count as success;
            // any other error fails. errno is saved before close can change it.
            const bool synced = fsync(m_fd) == 0 || errno == EINVAL || errno == EROFS;
            const int systemError = errno;
            const bool closed = ::close(m_fd) == 0;
            m_fd = -1;
            if (!synced || !closed) {
                // A failed sync reports its saved errno. Otherwise it was the close that failed,
                // and its errno is still current.
                error = cause(std::strerror(synced ? errno : systemError));
                abandon();
                return false;
            }
            if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
                error = cause(std::strerror(errno));
                abandon();
                return false;
            }
            // Clearing the name after a successful rename keeps abandon and the destructor from
            // unlinking the finished file.
            m_temporary.clear();
        }
        return true;
    }

    // Closes and removes the unfinished file.
    void abandon() {
        // Each resource is released once and its marker reset, so the destructor may call this
        // again after finish or after an earlier abandon.
        if (m_handle) sf_close(m_handle);
        m_handle = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }

private:
    bool finishOpen() {
        // Integer samples beyond full scale are clipped, not wrapped or refused by the encoder.
        if (m_integer) sf_command(m_handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return true;
    }
    std::string cause(const std::string& why) const { return "cannot write '" + m_path + "': " + why; }
    // What went wrong in a write: the library's error, else the system's, else the encoder's refusal.
    std::string failure(int systemError) const {
        // The library's own error is checked first, then the errno saved by write, and otherwise
        // the encoder accepted fewer frames without saying why.
        if (m_handle && sf_error(m_handle) != SF_ERR_NO_ERROR) return cause(sf_strerror(m_handle));
        if (systemError != 0) return cause(std::strerror(systemError));
        return cause("the file's encoder refused the samples");
    }

    std::string m_path, m_target, m_temporary;
    SNDFILE* m_handle = nullptr;
    int m_fd = -1;
    bool m_integer = false;
};

// ---- the steps ----

std::string fourCCText(int32_t id) {
    // Reads the id's four bytes from the most significant down, so 0x41424344 prints "ABCD". A
    // byte outside printable ASCII becomes '?'.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Runs after any chunk, --program and --set have been applied, so it shows the state they left.
// Each parameter line gives the normalised value, the display text and the label.
void printInfo(CPlugin& plugin) {
    std::printf("name: %s\n", plugin.effectName().c_str());
    std::printf("vendor: %s\n", plugin.vendorString().c_str());
    std::printf("product: %s\n", plugin.productString().c_str());
    std::printf("vendor version: 0x%08x\n", static_cast<unsigned>(plugin.vendorVersion()));
    std::printf("unique id: '%s' (0x%08x)\n", fourCCText(plugin.uniqueId()).c_str(),
                static_cast<unsigned>(plugin.uniqueId()));
    std::printf("interface version: %d\n", static_cast<int>(plugin.dispatch(vst::kEffGetVstVersion)));
    std::printf("category: %d\n", static_cast<int>(plugin.dispatch(vst::kEffGetPlugCategory)));
    std::printf("inputs: %d\n", plugin.numInputs());
    std::printf("outputs: %d\n", plugin.numOutputs());
    std::printf("latency: %d\n", plugin.initialDelay());
    std::printf("features:%s%s%s%s\n", plugin.hasFlag(vst::kFlagCanReplacing) ? " 32-bit" : "",
                plugin.hasFlag(vst::kFlagCanDoubleReplacing) ? " 64-bit" : "",
                plugin.hasFlag(vst::kFlagProgramChunks) ? " chunks" : "",
                plugin.hasFlag(vst::kFlagHasEditor) ? " editor" : "");
    std::printf("parameters: %d\n", plugin.numParams());
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        std::printf("  %d %s = %.6f (%s %s)\n", i, plugin.paramName(i).c_str(), plugin.getParameter(i),
                    plugin.paramDisplay(i).c_str(), plugin.paramLabel(i).c_str());
    std::printf("programs: %d (current %d)\n", plugin.numPrograms(), plugin.program());
    for (int32_t i = 0; i < plugin.numPrograms(); ++i)
        std::printf("  %d %s\n", i, plugin.programNameIndexed(i).c_str());
}

class CProgress {
public:
    // Progress is shown only when stderr is a terminal and the render is longer than ten seconds
    // of audio, for example more than 480000 frames at 48000 Hz.
    CProgress(int64_t total, double rate)
        : m_total(total), m_show(isatty(STDERR_FILENO) && total > 10 * rate) {}
    void update(int64_t done) {
        if (!m_show) return;
        // The max guards a total of zero. A line is redrawn only when the whole percentage
        // changes, so a long render writes at most 101 updates.
        const int percent = static_cast<int>(100 * done / std::max<int64_t>(m_total, 1));
        if (percent == m_last) return;
        m_last = percent;
        std::fprintf(stderr, "\rrendering %3d%%", percent);
        std::fflush(stderr);
    }
    ~CProgress() {
        // Ends the line the \r updates wrote on, but only if at least one update was written.
        if (m_show && m_last >= 0) std::fputs("\n", stderr);
    }

private:
    int64_t m_total;
    bool m_show;
    int m_last = -1;
};

// The input file, opened before the plug-in runs: its rate is the rate the host runs at.
struct CInput {
    // Owned by CInput and closed by its destructor, so every early return in run and render
    // releases it.
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    CInput() = default;
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;
    ~CInput() {
        if (handle) sf_close(handle);
    }
};

// Sends the input file or the generated signal through the plug-in block by block, writes the
// output file if one was asked, and prints a one-line summary. It returns kExitUsage for channel
// or format mismatches found before processing and kExitFailed for file errors.
int render(CPlugin& plugin, const Options& options, CInput& input, double rate) {
    int64_t total = 0;
    // Whether the input's length is known (a stream may not say).
    bool totalKnown = true;
    std::unique_ptr<CSignal> signal;
    int channels = 0;
    const auto ins = static_cast<size_t>(plugin.numInputs());
    const auto outs = static_cast<size_t>(plugin.numOutputs());
    if (input.handle) {
        total = input.info.frames;
        // libsndfile reports SF_COUNT_MAX frames for a stream whose length it cannot tell. The
        // loop then reads until the stream ends.
        totalKnown = input.info.frames != SF_COUNT_MAX;
        channels = input.info.channels;
    } else {
        signal = std::make_unique<CSignal>(options.signal, rate);
        // The length in frames is rounded and at least 1: one second at 48000 Hz gives 48000
        // frames, and 0.00001 s gives 1.
        total = std::max<int64_t>(1, std::llround(options.length * rate));
        signal->setLength(total);
        // Two channels unless asked, or one when the plug-in gives no more.
        channels = options.channels > 0 ? options.channels : static_cast<int>(std::clamp<size_t>(outs, 1, 2));
    }
    const std::string what = input.handle ? "'" + options.input + "'" : "the signal";
    // Every channel goes through the plug-in: one feeds every input, more need as many inputs and outputs.
    // (A plug-in without outputs may still be run, with nothing to write.)
    if ((outs > 0 && static_cast<size_t>(channels) > outs) ||
        (channels > 1 && ins > 0 && static_cast<size_t>(channels) > ins)) {
        std::fprintf(stderr,
                     "vsthost: %s has %d channels; the plug-in takes %zu inputs and gives %zu outputs\n",
                     what.c_str(), channels, ins, outs);
        return kExitUsage;
    }
    if (outs == 0 && !options.output.empty()) {
        std::fprintf(stderr, "vsthost: the plug-in gives no outputs to write to '%s'\n",
                     options.output.c_str());
        return kExitUsage;
    }
    const auto width = static_cast<size_t>(channels);

    COutputFile output;
    std::string error;
    if (!options.output.empty()) {
        SF_INFO outputInfo{};
        outputInfo.samplerate = static_cast<int>(rate);
        outputInfo.channels = channels;
        outputInfo.format = formatFor(options.output, options.precision64);
        if (!outputInfo.format || !sf_format_check(&outputInfo)) {
            std::fprintf(stderr, "vsthost: cannot write '%s': use .wav, .flac, .aif or .aiff%s\n",
                         options.output.c_str(),
                         outputInfo.format ? " (the format cannot hold this rate or channel count)" : "");
            return kExitUsage;
        }
        if (!output.open(options.output, outputInfo, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
    }

    // The rate is changed only while suspended. The resume gives the render a fresh start, even
    // after an editor session has driven the plug-in.
    plugin.suspend();
    plugin.setSampleRate(rate);
    plugin.resume();
    // The block size the plug-in was set up with sizes every buffer. The last block may be
    // shorter.
    const int32_t block = plugin.blockSize();
    std::vector<double> frame(static_cast<size_t>(block) * width);
    std::vector<std::vector<double>> in(ins, std::vector<double>(static_cast<size_t>(block)));
    // out starts empty. After each process the loop reads out[c] for each of the plug-in's
    // outputs.
    std::vector<std::vector<double>> out;
    std::vector<double> interleaved(static_cast<size_t>(block) * width);
    double peak = 0.0;
    int64_t clipped = 0;
    int64_t done = 0;
    int status = 0;
    {
        CProgress progress(total, rate);
        while (done < total) {
            // Every block is full except the last: 1000 frames with blocks of 512 go as 512 and
            // then 488.
            auto n = static_cast<int32_t>(std::min<int64_t>(block, total - done));
            if (input.handle) {
                const sf_count_t got = sf_readf_double(input.handle, frame.data(), n);
                // A read of nothing with a known length means the file ended before its stated
                // length, which is an error. With an unknown length and no library error it is the
                // normal end.
                if (got <= 0) {
                    if (!totalKnown && sf_error(input.handle) == SF_ERR_NO_ERROR) break;
                    std::fprintf(stderr, "\nvsthost: cannot read '%s': %s\n", options.input.c_str(),
                                 sf_error(input.handle) != SF_ERR_NO_ERROR
                                     ? sf_strerror(input.handle)
                                     : ("it ends after " + std::to_string(done) + " of its " +
                                        std::to_string(total) + " frames")
                                           .c_str());
                    status = kExitFailed;
                    break;
                }
                // A short read processes only the frames actually read.
                n = static_cast<int32_t>(got);
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    // A generated signal puts the same sample on every channel.
                    const double x = signal->sample(done + i);
                    for (size_t c = 0; c < width; ++c)
                        frame[static_cast<size_t>(i) * width + c] = x;
                }
            }
            for (size_t c = 0; c < ins; ++c) {
                // One channel feeds every input; inputs beyond the channels are silent.
                const size_t source = width == 1 ? 0 : c;
                for (int32_t i = 0; i < n; ++i)
                    in[c][static_cast<size_t>(i)] =
                        source < width ? frame[static_cast<size_t>(i) * width + source] : 0.0;
            }
            plugin.process(in, out, n);
            for (int32_t i = 0; i < n; ++i)
                for (size_t c = 0; c < width; ++c) {
                    // A channel beyond the plug-in's outputs is written as silence. After the
                    // check above this happens only for a plug-in with no outputs.
                    const double y = c < outs ? out[c][static_cast<size_t>(i)] : 0.0;
                    peak = std::max(peak, std::abs(y));
                    // Counts samples, not frames, beyond full scale across all channels. The count
                    // is reported only for integer files.
                    if (std::abs(y) > 1.0) ++clipped;
                    interleaved[static_cast<size_t>(i) * width + c] = y;
                }
            if (!options.output.empty() && !output.write(interleaved.data(), n, error)) {
                std::fprintf(stderr, "\nvsthost: %s\n", error.c_str());
                status = kExitFailed;
                break;
            }
            done += n;
            progress.update(done);
        }
    }
    plugin.suspend();
    if (status != 0) return status; // the output file is removed with `output`
    if (!options.output.empty()) {
        if (!output.finish(error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
        if (output.integer() && clipped > 0)
            std::fprintf(stderr, "vsthost: '%s' holds integer samples: %lld above full scale were clipped\n",
                         options.output.c_str(), static_cast<long long>(clipped));
    }
    // The peak over all written samples, in dBFS: 0.5 gives about -6.02 dBFS, and a silent output
    // prints -inf.
    const double peakDb = peak > 0 ? 20.0 * std::log10(peak) : -INFINITY;
    std::printf("rendered %lld frames at %g Hz, %d-bit, %d channel%s, peak %.2f dBFS\n",
                static_cast<long long>(done), rate, plugin.doublePrecision() ? 64 : 32, channels,
                channels == 1 ? "" : "s", peakDb);
    return 0;
}

// The edit log of --log-edits: each automation call written as it comes, then the values read back.
class CEditLog {
public:
    ~CEditLog() {
        // Detaching the callback before the file closes stops the plug-in from writing through a
        // dangling lambda after an early return from runEditor.
        if (m_plugin) m_plugin->onEdit = nullptr;
        if (m_file) std::fclose(m_file);
    }
    bool open(CPlugin& plugin, const std::string& path, std::string& error) {
        m_path = path;
        m_file = std::fopen(path.c_str(), "w");
        if (!m_file) {
            error = "cannot write '" + path + "': " + std::strerror(errno);
            return false;
        }
        m_plugin = &plugin;
        // Runs under the plug-in's edit lock, on whichever thread called. Each line is written and
        // flushed at once, so the file is current while the editor runs. A failed write is only
        // remembered in m_failed, to be reported by finish.
        plugin.onEdit = [this](const vsthost::HostEdit& edit) {
            if (std::fprintf(m_file, "%s\n", vsthost::formatHostEdit(edit).c_str()) < 0 || std::fflush(m_file) != 0)
                m_failed = true;
        };
        return true;
    }
    // The value of each parameter the log names, in the order they first appear; then the file is
    // complete. False when a write failed.
    bool finish(std::string& error) {
        // Detached first, so no more lines arrive while the values are written. The indices are
        // gathered without duplicates, in the order of first appearance: edits on 3, 1, 3 give
        // values for 3 and then 1.
        m_plugin->onEdit = nullptr;
        std::vector<int32_t> named;
        for (const vsthost::HostEdit& edit : m_plugin->edits())
            if (std::find(named.begin(), named.end(), edit.index) == named.end()) named.push_back(edit.index);
        for (int32_t index : named)
            if (std::fprintf(m_file, "value %d %.9g\n", index, double(m_plugin->getParameter(index))) < 0)
                m_failed = true;
        // A close can fail while flushing buffered lines, so its result counts toward the outcome
        // alongside m_failed.
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (m_failed || !closed) {
            error = "cannot write '" + m_path + "'";
            return false;
        }
        return true;
    }

private:
    CPlugin* m_plugin = nullptr;
    std::FILE* m_file = nullptr;
    std::string m_path;
    bool m_failed = false;
};

// Opens the editor in a window of the host's, idles it and photographs it.
int runEditor(CPlugin& plugin, const Options& options) {
    // Runs the editor session: open the edit log, open the editor, idle it, optionally photograph
    // it, close it, then finish the log.
    std::string error;
    CEditLog log;
    // The log is opened before the editor, so the callback sees every edit from the first.
    if (!options.logEdits.empty() && !log.open(plugin, options.logEdits, error)) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return kExitFailed;
    }
    auto host = vsthost::CEditorHost::create(plugin, error);
    if (!host) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!host->openEditor()) {
        std::fprintf(stderr, "vsthost: the plug-in did not open its editor\n");
        return kExitFailed;
    }
    std::printf("editor %dx%d open\n", host->width(), host->height());
    std::fflush(stdout); // a script may wait for the line
    // Makes the number of idle calls asked by --frames before any screenshot.
    host->run(static_cast<int>(options.frames));
    if (!options.screenshot.empty()) {
        vsthost::Picture picture;
        // Per --screenshot, the picture is taken once it no longer changes. A picture that never
        // settles fails the run.
        if (!host->settle(picture)) {
            std::fprintf(stderr, "vsthost: the editor's picture did not settle\n");
            return kExitFailed;
        }
        if (!vsthost::writePng(options.screenshot, picture, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
        std::printf("screenshot %dx%d written to %s\n", picture.width, picture.height, options.screenshot.c_str());
    }
    // The editor closes before the log is finished, so the values read back follow the last edit
    // it could make.
    host->closeEditor();
    if (!options.logEdits.empty()) {
        if (!log.finish(error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
        std::printf("edits logged to %s\n", options.logEdits.c_str());
    }
    return 0;
}

// The steps run in a fixed order: open the input, check the paths, load the plug-in, set it up,
// load the chunk, then --program, --set, info, editor, render, gains and saving the chunk. The
// chunk loads before --program and --set so they apply on top of it, and it is saved last so it
// holds every change.
int run(const Options& options) {
    // The rate the host runs at: an input file's own, else --rate.
    double rate = options.rate;
    CInput input;
    if (!options.input.empty()) {
        input.handle = sf_open(options.input.c_str(), SFM_READ, &input.info);
        if (!input.handle) {
            std::fprintf(stderr, "vsthost: cannot read '%s': %s\n", options.input.c_str(),
                         sf_strerror(nullptr));
            return kExitFailed;
        }
        if (options.rateGiven && input.info.samplerate != static_cast<int>(options.rate)) {
            std::fprintf(stderr, "vsthost: '%s' has the sample rate %d Hz, not the %g Hz of --rate\n",
                         options.input.c_str(), input.info.samplerate, options.rate);
            return kExitUsage;
        }
        // From here the file's rate governs the plug-in, the output file and the gain check.
        rate = input.info.samplerate;
        try {
            checkGainFrequencies(options.gainFrequencies, rate, options.input);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "vsthost: %s\n", e.message.c_str());
            return kExitUsage;
        }
    }
    // The output and the edit log may not be a file the run reads.
    for (const std::string* written : {&options.output, &options.logEdits})
        for (const std::string* read : {&options.input, &options.plugin, &options.loadChunk})
            if (!written->empty() && !read->empty() && sameFile(*written, *read)) {
                std::fprintf(stderr, "vsthost: the %s '%s' is the %s '%s'; write it to another file\n",
                             written == &options.output ? "output" : "edit log", written->c_str(),
                             read == &options.input    ? "input file"
                             : read == &options.plugin ? "plug-in"
                                                       : "chunk file",
                             read->c_str());
                return kExitUsage;
            }

    std::string error;
    auto plugin = CPlugin::load(options.plugin, error);
    if (!plugin) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return kExitFailed;
    }
    // Set while the plug-in is not yet resumed. render and measureGain start from this state.
    plugin->setSampleRate(rate);
    plugin->setBlockSize(options.block);
    // 64-bit processing must be granted before anything processes. A refusal ends the run instead
    // of falling back to 32 bits.
    if (options.precision64 && !plugin->setDoublePrecision(true)) {
        std::fprintf(stderr, "vsthost: the plug-in does not process 64-bit samples\n");
        return kExitFailed;
    }
    if (!options.loadChunk.empty()) {
        std::vector<uint8_t> bytes;
        if (!readFileBytes(options.loadChunk, bytes, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
        // The preset flag is true unless --bank was given, so by default the chunk holds only the
        // current program.
        if (!plugin->setChunk(bytes, !options.bank)) {
            std::fprintf(stderr, "vsthost: the plug-in refused the chunk '%s'\n", options.loadChunk.c_str());
            return kExitFailed;
        }
    }
    if (options.program >= 0) {
        // Programs are numbered from 0 to numPrograms - 1, so 5 is refused for a plug-in with five
        // programs.
        if (options.program >= plugin->numPrograms()) {
            std::fprintf(stderr, "vsthost: no program %lld (the plug-in has %d)\n",
                         static_cast<long long>(options.program), plugin->numPrograms());
            return kExitUsage;
        }
        plugin->setProgram(static_cast<int32_t>(options.program));
    }
    for (const auto& [name, value] : options.sets) {
        // Per findParameter, an exact name wins over a case-insensitive match, which wins over a
        // decimal index.
        const int32_t index = plugin->findParameter(name);
        if (index < 0) {
            std::fprintf(stderr, "vsthost: no parameter '%s'\n", name.c_str());
            return kExitUsage;
        }
        plugin->setParameter(index, value);
    }
    if (options.info) printInfo(*plugin);
    if (options.editor) {
        const int status = runEditor(*plugin, options);
        if (status != 0) return status;
    }
    if (!options.input.empty() || !options.signal.empty()) {
        const int status = render(*plugin, options, input, rate);
        if (status != 0) return status;
    }
    for (double frequency : options.gainFrequencies) {
        // Each frequency is a separate measurement from a fresh resume, printing one gain per
        // output channel.
        const std::vector<double> gains = vsthost::measureGain(*plugin, frequency);
        std::printf("gain %g Hz:", frequency);
        for (double g : gains)
            std::printf(" %.4f", g);
        std::printf(" dB\n");
    }
    if (!options.saveChunk.empty()) {
        const std::vector<uint8_t> bytes = plugin->getChunk(!options.bank);
        // An empty chunk means the plug-in handed out nothing, so no file is written.
        if (bytes.empty()) {
            std::fprintf(stderr, "vsthost: the plug-in hands out no chunk\n");
            return kExitFailed;
        }
        if (!writeFileBytes(options.saveChunk, bytes, error)) {
            std::fprintf(stderr, "vsthost: %s\n", error.c_str());
            return kExitFailed;
        }
        std::printf("saved %zu bytes to %s\n", bytes.size(), options.saveChunk.c_str());
    }
    return 0;
}

} // namespace

// A UsageError gives its message, the usage text and status 2. Any other std::exception gives
// status 1. run's own status is returned as is.
int main(int argc, char** argv) {
    try {
        const Options options = parseArguments(argc, argv);
        return run(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vsthost: %s\n%s", e.message.c_str(), kUsage);
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vsthost: %s\n", e.what());
        return kExitFailed;
    }
}
