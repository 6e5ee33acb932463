// naxo-decode IN OUT: decodes a compressed audio file through naxo.ax in the system's filter graph
// manager, as a player would: a file source of its own -> the decoder filter -> a sink that writes
// a WAV file (headerless PCM when OUT ends in ".raw"). naxo.ax is loaded from beside the program
// (registered or not); the negotiated types are printed. --bench IN times the same graph with a
// null sink beside the codec alone in this process.
#include <windows.h>

#include <dshow.h>
#include <mmreg.h>
#include <psapi.h>
#include <shellapi.h>

#include <streams.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/decode_stream.h"
#include "tools/graph_filters.h"
#include "tools/pcm_writer.h"
#include "umc/parsers/umc_stream_parser.h"

using naxo_tools::FileSource;
using naxo_tools::PcmFileWriter;
using naxo_tools::PcmFormat;
using naxo_tools::SourcePacking;
using naxo_tools::WavSink;

namespace {

// The decoder filter "Movarin MPEG Audio Decoder".
// {7EC22329-A916-4F81-9926-187C4350D317}
const CLSID kDecoderClsid = {0x7ec22329, 0xa916, 0x4f81, {0x99, 0x26, 0x18, 0x7c, 0x43, 0x50, 0xd3, 0x17}};
// Subtypes the SDK headers do not name.
const GUID kSubtypeMp3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeAes3 = {0x028E1122, 0x4387, 0x4870, {0xBA, 0xD3, 0x6B, 0x1D, 0x65, 0x78, 0xEA, 0x1F}};

// Exit status.
constexpr int kFailure = 1, kUsage = 2, kNotDecodable = 3, kFormatChanged = 4;

// The first conversion measures and the second fills. The length is passed explicitly, so no
// terminator is counted or written. An empty string is answered beforehand because
// WideCharToMultiByte treats a length of 0 as an error.
std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Turns a Win32 error code or an HRESULT into text followed by the number in hex, or into the
// number alone when the system knows no message for it.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text, so it has to go back through LocalFree. Inserts are ignored
    // because no arguments are passed for the placeholders some messages contain.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = text ? text : L"";
    if (text)
        LocalFree(text);
    // System messages end in a full stop and a line break, which would split the line now that the
    // hex code is appended behind them.
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.'))
        w.pop_back();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return w.empty() ? std::string(hex) : Utf8(w) + " (" + hex + ")";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: naxo-decode [options] IN OUT\n"
                 "       naxo-decode --bench [--runs N] IN\n"
                 "  Decodes IN through the DirectShow filter naxo.ax (beside this program) in a filter graph.\n"
                 "  OUT is a WAV file (WAVE_FORMAT_EXTENSIBLE with the channel mask above two channels), or\n"
                 "  headerless interleaved PCM when its name ends in .raw.\n"
                 "  IN is MPEG-1/2/2.5 Layer I/II/III audio, unless one of these gives its format:\n"
                 "    --lpcm RATE:CHANNELS:BITS   DVD LPCM (big-endian; BITS 16, 20 or 24, or 32f for float)\n"
                 "    --aes3 RATE:CHANNELS:BITS   AES3 payload packets (4-byte headers)\n"
                 "    --mask MASK                 the speaker mask of an LPCM/AES3 stream (e.g. 0x3F)\n"
                 "  --filter PATH   another naxo.ax      --chunk BYTES  bytes per input sample (8192)\n"
                 "  --quiet         no type lines\n"
                 "  --bench         decode IN through the graph with a null sink and with the codec alone,\n"
                 "                  and print the CPU times and the peak memory\n"
                 "  Exit status: 0 decoded, 1 failure (input, output, filter, graph), 2 usage, 3 the stream\n"
                 "  cannot be decoded (nothing written), 4 the decoded format changed mid-stream: OUT holds\n"
                 "  the audio before the change (multichannel frames that fall back to their base channels are\n"
                 "  written in the stream's layout and do not count as a change).\n");
    return kUsage;
}

struct Options {
    std::wstring in, out, filter;
    enum Kind { kMpeg, kLpcm, kAes3 } kind = kMpeg;
    // Zero stands for not given. For MPEG input the rate and channels come from the stream and
    // these stay unused; a mask of 0 makes PackedInputType choose between a plain format and a
    // default mask.
    uint32_t rate = 0, channels = 0, bits = 0, mask = 0;
    bool isFloat = false;
    uint32_t chunk = 8192;
    bool quiet = false, bench = false;
    int runs = 3;
};

// Reads RATE:CHANNELS:BITS with an optional suffix. "48000:6:24" fills three fields and
// "48000:2:32f" four, the last marking float; "48000:2:24x" also fills four but is refused. Only
// the suffix's first letter is looked at. The options are written before the last check, so after
// a false return they must not be used.
bool ParseFormat(const std::wstring& text, Options* o) {
    unsigned rate = 0, channels = 0, bits = 0;
    // Three characters, as the width in the scan format limits, and a terminator.
    wchar_t suffix[4] = {};
    const int n = swscanf(text.c_str(), L"%u:%u:%u%3ls", &rate, &channels, &bits, suffix);
    if (n < 3)
        return false;
    o->rate = rate;
    o->channels = channels;
    o->bits = bits;
    o->isFloat = n == 4 && (suffix[0] == L'f' || suffix[0] == L'F');
    return (n == 3 || o->isFloat) && rate > 0 && channels > 0 && bits > 0;
}

// ---------------------------------------------------------------------------------------------
// The first frame header of an MPEG audio stream (behind a leading ID3v2 tag): the input type.
struct MpegHeader {
    int version = 0;  // 1, 2, or 25 for MPEG-2.5
    int layer = 0;
    uint32_t rate = 0;
    uint32_t bitrate = 0;  // bit/s; 0 for free format
    int mode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExtension = 0;
    bool crc = false;
    int emphasis = 0;
};

// Fills h from the four bytes at b, all of which must be readable, and returns false without
// touching h when they are no frame header. It sees one header alone and does not check that a
// frame follows.
bool ParseHeader(const uint8_t* b, MpegHeader* h) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const UMC::MpegAudioHeader m =
        UMC::DecodeMpegAudioHeader((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    // Eleven set bits turn up in other data too, so the values that MPEG audio reserves are
    // refused as well: a version code of 01, layer code 0, bit rate index 15 and sampling index 3.
    if ((m.mpeg25 && m.id) || m.layerCode == 0 || m.bitrateIndex == 15 || m.samplingIndex == 3)
        return false;
    h->version = m.id ? 1 : m.mpeg25 ? 25 : 2;
    h->layer = static_cast<int>(m.Layer());
    h->rate = m.SampleRate();
    // The header's table is in kbit/s; a free-format frame stays at 0.
    h->bitrate = 1000u * m.Bitrate();
    // The header bit works the other way round: 0 says that a checksum follows.
    h->crc = m.protection == 0;
    h->mode = static_cast<int>(m.mode);
    // The mode extension is bits 5 and 4 of the fourth byte: 0x64 gives 2.
    h->modeExtension = (b[3] >> 4) & 3;
    h->emphasis = static_cast<int>(m.emphasis);
    return true;
}

// Looks at the first 64 KiB (behind an ID3v2 tag) for a frame header.
bool FindFirstHeader(FILE* f, MpegHeader* h) {
    std::vector<uint8_t> b(10);
    uint64_t skip = 0;
    // ID3v2 sizes use seven bits of each byte and leave out the ten-byte tag header. Size bytes 0,
    // 0, 2, 1 are 2 * 128 + 1 = 257, so the audio starts at 267. A byte with its top bit set means
    // this is no such tag, and the search begins at 0.
    if (std::fread(b.data(), 1, 10, f) == 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' &&
        ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0)
        skip = 10 + ((uint64_t(b[6]) << 21) | (uint64_t(b[7]) << 14) | (uint64_t(b[8]) << 7) | b[9]);
    b.assign(65536, 0);
    std::fseek(f, static_cast<long>(skip), SEEK_SET);
    const size_t got = std::fread(b.data(), 1, b.size(), f);
    // The same handle goes on to the graph's file source, which has to deliver the stream from its
    // first byte. Rewinding also clears the end-of-file state that a short file leaves behind.
    std::rewind(f);
    // The bound keeps four readable bytes for ParseHeader, also when the file gave less than the
    // full buffer. The first header that parses is taken; main has already had CheckMpegAudio
    // judge the stream by how its frames follow one another.
    for (size_t i = 0; i + 4 <= got; ++i)
        if (ParseHeader(&b[i], h))
            return true;
    return false;
}

// Wraps a wave format block of any length as an audio media type. SetFormat copies the block, so
// callers can pass a local structure. Samples are declared to vary in size, since compressed data
// has no fixed one.
CMediaType AudioType(const GUID& subtype, const void* format, ULONG length) {
    CMediaType t(&MEDIATYPE_Audio);
    t.SetSubtype(&subtype);
    t.SetFormatType(&FORMAT_WaveFormatEx);
    t.SetFormat(static_cast<const BYTE*>(format), length);
    t.SetVariableSize();
    return t;
}

CMediaType MpegInputType(const MpegHeader& h) {
    // Single channel is the one mode with one channel; stereo, joint stereo and dual channel all
    // carry two.
    const WORD channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 3) {
        MPEGLAYER3WAVEFORMAT m{};
        m.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        m.wfx.nChannels = channels;
        m.wfx.nSamplesPerSec = h.rate;
        m.wfx.nAvgBytesPerSec = h.bitrate / 8;
        m.wfx.nBlockAlign = 1;
        m.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
        m.wID = MPEGLAYER3_ID_MPEG;
        m.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
        // The frame length without padding, from 1152 samples per frame in MPEG-1 and 576 in the
        // lower rates: 144 * 128000 / 44100 gives 417. A free-format stream, whose bit rate is 0,
        // comes out as 0.
        m.nBlockSize = static_cast<WORD>(h.rate ? (h.version == 1 ? 144u : 72u) * h.bitrate / h.rate : 0);
        m.nFramesPerBlock = 1;
        return AudioType(kSubtypeMp3, &m, sizeof m);
    }
    MPEG1WAVEFORMAT m{};
    m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    m.wfx.nChannels = channels;
    m.wfx.nSamplesPerSec = h.rate;
    m.wfx.nAvgBytesPerSec = h.bitrate / 8;
    m.wfx.nBlockAlign = 1;
    m.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    m.fwHeadLayer = h.layer == 1 ? ACM_MPEG_LAYER1 : ACM_MPEG_LAYER2;
    m.dwHeadBitrate = h.bitrate;
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                   ACM_MPEG_SINGLECHANNEL};
    m.fwHeadMode = kModes[h.mode];
    // The structure wants a flag bit where the header has a number, so extension 2 becomes 4.
    m.fwHeadModeExt = static_cast<WORD>(1 << h.modeExtension);
    // The structure numbers the emphasis from 1 where the header starts at 0, so no emphasis is
    // written as 1.
    m.wHeadEmphasis = static_cast<WORD>(h.emphasis + 1);
    m.fwHeadFlags = static_cast<WORD>((h.version == 1 ? ACM_MPEG_ID_MPEG1 : 0) | (h.crc ? ACM_MPEG_PROTECTIONBIT : 0));
    // MPEG-2 and MPEG-2.5 share one subtype; the sampling rate in the format block is what tells
    // them apart.
    return AudioType(h.version == 1 ? MEDIASUBTYPE_MPEG1AudioPayload : MEDIASUBTYPE_MPEG2_AUDIO, &m, sizeof m);
}

// Describes LPCM or AES3 input from the command line's numbers, since these streams are not
// searched for a header. A plain WAVEFORMATEX is used when it can say everything, the extensible
// form when there is a mask or the samples are float.
CMediaType PackedInputType(const Options& o) {
    const GUID& subtype = o.kind == Options::kLpcm ? MEDIASUBTYPE_DVD_LPCM_AUDIO : kSubtypeAes3;
    WAVEFORMATEXTENSIBLE ext{};
    // The plain format is the first member of the extensible one, so the fields filled in here
    // serve both results.
    WAVEFORMATEX& w = ext.Format;
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = static_cast<WORD>(o.channels);
    w.nSamplesPerSec = o.rate;
    w.wBitsPerSample = static_cast<WORD>(o.bits);
    // Bits are multiplied out before the division, so packed 20-bit samples count correctly: 2 *
    // 20 / 8 is 5 bytes, where dividing first would give 4.
    w.nBlockAlign = static_cast<WORD>(o.channels * o.bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * o.rate;
    if (o.mask == 0 && !o.isFloat)
        return AudioType(subtype, &w, sizeof w);
    w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The bytes behind the plain structure, 22, which tell a reader that the extensible fields are
    // present.
    w.cbSize = sizeof ext - sizeof w;
    ext.Samples.wValidBitsPerSample = static_cast<WORD>(o.bits);
    ext.dwChannelMask = o.mask ? o.mask : naxo_tools::DefaultMask(o.channels);
    ext.SubFormat = o.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return AudioType(subtype, &ext, sizeof ext);
}

// ---------------------------------------------------------------------------------------------
std::string DescribeType(const AM_MEDIA_TYPE& t) {
    std::string s;
    if (IsEqualGUID(t.subtype, MEDIASUBTYPE_MPEG1AudioPayload))
        s = "MPEG-1 audio payload";
    else if (IsEqualGUID(t.subtype, MEDIASUBTYPE_MPEG2_AUDIO))
        s = "MPEG-2 audio";
    else if (IsEqualGUID(t.subtype, kSubtypeMp3))
        s = "MPEG Layer-3 (0x55)";
    else if (IsEqualGUID(t.subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO))
        s = "DVD LPCM";
    else if (IsEqualGUID(t.subtype, kSubtypeAes3))
        s = "AES3 payload";
    else if (IsEqualGUID(t.subtype, MEDIASUBTYPE_PCM))
        s = "PCM";
    else if (IsEqualGUID(t.subtype, MEDIASUBTYPE_IEEE_FLOAT))
        s = "IEEE float";
    else
        s = "audio subtype";
    // The smallest accepted block is 16 bytes, a wave format without its last field cbSize, which
    // plain PCM types may leave out.
    if (!IsEqualGUID(t.formattype, FORMAT_WaveFormatEx) || !t.pbFormat || t.cbFormat < sizeof(WAVEFORMATEX) - 2)
        return s + ", no format block";
    WAVEFORMATEX w{};
    // Copies no more than the block holds into a zeroed structure, so a 16-byte block leaves
    // cbSize at 0 and nothing is read past its end.
    std::memcpy(&w, t.pbFormat, std::min<size_t>(t.cbFormat, sizeof w));
    char line[256];
    const char* tag = w.wFormatTag == WAVE_FORMAT_EXTENSIBLE   ? "WAVE_FORMAT_EXTENSIBLE"
                      : w.wFormatTag == WAVE_FORMAT_PCM        ? "WAVE_FORMAT_PCM"
                      : w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? "WAVE_FORMAT_IEEE_FLOAT"
                      : w.wFormatTag == WAVE_FORMAT_MPEG       ? "WAVE_FORMAT_MPEG"
                      : w.wFormatTag == WAVE_FORMAT_MPEGLAYER3 ? "WAVE_FORMAT_MPEGLAYER3"
                                                               : "format tag";
    std::snprintf(line, sizeof line, " (%s 0x%04X): %lu Hz, %u channel%s", tag, w.wFormatTag,
                  static_cast<unsigned long>(w.nSamplesPerSec), w.nChannels, w.nChannels == 1 ? "" : "s");
    s += line;
    // The tag alone does not prove that the longer structure is there, so the size is checked
    // before the copy; a shorter block falls to the last branch and gets the bit depth line.
    if (w.wFormatTag == WAVE_FORMAT_MPEG && t.cbFormat >= sizeof(MPEG1WAVEFORMAT)) {
        MPEG1WAVEFORMAT m;
        std::memcpy(&m, t.pbFormat, sizeof m);
        std::snprintf(line, sizeof line, ", Layer %s, %lu kbit/s",
                      m.fwHeadLayer == ACM_MPEG_LAYER1 ? "I" : m.fwHeadLayer == ACM_MPEG_LAYER2 ? "II" : "III",
                      static_cast<unsigned long>(m.dwHeadBitrate / 1000));
        s += line;
    } else if (w.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
        // Bytes per second times 8 over 1000 is a division by 125: 16000 gives 128 kbit/s.
        std::snprintf(line, sizeof line, ", Layer III, %lu kbit/s", static_cast<unsigned long>(w.nAvgBytesPerSec / 125));
        s += line;
    } else {
        std::snprintf(line, sizeof line, ", %u-bit", w.wBitsPerSample);
        s += line;
        if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && t.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE e;
            std::memcpy(&e, t.pbFormat, sizeof e);
            std::snprintf(line, sizeof line, ", mask 0x%lX", static_cast<unsigned long>(e.dwChannelMask));
            s += line;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
std::wstring ProgramFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // When the path does not fit, the call returns the full buffer size, so only a smaller
        // number means that it is complete. Otherwise the buffer is doubled, which copes with
        // paths longer than MAX_PATH.
        if (n < path.size())
            break;
        path.resize(path.size() * 2);
    }
    std::wstring p(path.data());
    const size_t slash = p.find_last_of(L"\\/");
    // The closing slash is kept so that a file name can be appended directly. Without a folder the
    // result is empty, and the name then stands alone.
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

// naxo.ax without the registry. The module stays loaded: the runtime may release its objects late.
IBaseFilter* CreateDecoder(const std::wstring& path, std::string* error) {
    // With this flag the loader looks for the DLLs the filter depends on in the filter's folder in
    // place of this program's, which matters when --filter names one elsewhere.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        *error = "cannot load the filter " + Utf8(path) + ": " + SystemMessage(GetLastError());
        return nullptr;
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get) {
        *error = Utf8(path) + " is no COM server (no DllGetClassObject)";
        return nullptr;
    }
    IClassFactory* factory = nullptr;
    // Asks the module's own entry point for the class object, which is what COM would do after
    // finding the path in the registry. So the filter works unregistered, and a registered copy
    // elsewhere is not picked by mistake.
    HRESULT hr = get(kDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        factory->Release();
    }
    // The pointer is tested as well as the code, so the caller gets either a filter or an error
    // text. A returned filter carries one reference, which RunGraph gives back.
    if (FAILED(hr) || !filter) {
        *error = "cannot create the decoder filter from " + Utf8(path) + ": " + SystemMessage(static_cast<DWORD>(hr));
        return nullptr;
    }
    return filter;
}

// Returns the first pin of the given direction, or null when there is none or no filter. The
// caller owns the reference of the returned pin; pins of the other direction are released on the
// way.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir) {
    IEnumPins* pins = nullptr;
    if (!filter || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

template <class T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// One graph: source -> decoder -> sink, run to its end.
struct GraphRun {
    std::string error;     // failure message
    bool refused = false;  // the decoder refused the input type
    bool sourceFailed = false;
    std::string inputType, outputType;
    // Changes of the output type that the sink noted while running. They are collected here and
    // printed by main after the run.
    std::vector<std::string> typeChanges;
    // Despite its name, ended does not stand for the normal end of the stream: main turns it into
    // the status for a changed format.
    bool ended = false, writeFailed = false;
    double streamCpu = 0, streamWall = 0;  // from Run to the end of the stream
};

double ProcessCpuSeconds();
double WallSeconds();

// Builds, runs and takes down one graph. The steps form a single chain of conditions, each tried
// only when those before it succeeded, so every path reaches the collection of results and the
// releases at the end. The input handle goes to the file source, and neither caller closes it
// afterwards. The writer stays the caller's and must outlive the call.
GraphRun RunGraph(const Options& o, FILE* input, const CMediaType& inputType, SourcePacking packing,
                  uint32_t bytesPerSecond, PcmFileWriter* writer, bool runtimeAllocator = false) {
    GraphRun r;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IMediaFilter* clock = nullptr;
    IBaseFilter* decoder = nullptr;
    IPin *decoderIn = nullptr, *decoderOut = nullptr;
    FileSource* source = FileSource::Create(input, inputType, packing, o.chunk, bytesPerSecond);
    WavSink* sink = WavSink::Create(writer, runtimeAllocator);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    // Records what went wrong and goes on; it does not leave the function, so the cleanup below
    // still runs.
    auto fail = [&](const std::string& what, HRESULT code) {
        r.error = what + ": " + SystemMessage(static_cast<DWORD>(code));
    };
    if (!source || !sink) {
        r.error = "out of memory";
    } else if (FAILED(hr)) {
        fail("no filter graph manager", hr);
    } else if (!(decoder = CreateDecoder(o.filter, &r.error))) {
    } else if (FAILED(hr = graph->AddFilter(source, L"File source")) ||
               FAILED(hr = graph->AddFilter(decoder, L"Movarin MPEG Audio Decoder")) ||
               FAILED(hr = graph->AddFilter(sink, L"WAV sink"))) {
        fail("cannot add a filter to the graph", hr);
    } else if (!(decoderIn = FindPin(decoder, PINDIR_INPUT)) || !(decoderOut = FindPin(decoder, PINDIR_OUTPUT))) {
        r.error = "the decoder filter has no input or output pin";
    } else if (FAILED(hr = graph->ConnectDirect(source->OutputPin(), decoderIn, nullptr))) {
        // Marks this failure apart from the others: a decoder that turns down the input type means
        // the stream cannot be decoded, and main answers with kNotDecodable in place of kFailure.
        r.refused = true;
        r.inputType = DescribeType(inputType);
        fail("the decoder filter refuses the input type (" + r.inputType + ")", hr);
    } else if (FAILED(hr = graph->ConnectDirect(decoderOut, sink->InputPin(), nullptr))) {
        fail("the decoder's output does not connect to the WAV sink", hr);
    } else {
        // Asks the connected pins, since the types that were agreed on may differ from the ones
        // offered. Each successful call hands over a format block that has to be freed before mt
        // is used again.
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(source->OutputPin()->ConnectionMediaType(&mt))) {
            r.inputType = DescribeType(mt);
            FreeMediaType(mt);
        }
        if (SUCCEEDED(decoderOut->ConnectionMediaType(&mt))) {
            r.outputType = DescribeType(mt);
            FreeMediaType(mt);
        }
        if (!o.quiet) {
            std::printf("input type:  %s\noutput type: %s\n", r.inputType.c_str(), r.outputType.c_str());
            std::fflush(stdout);
        }
        // The results are not tested one by one: a failed query leaves its pointer null. Control
        // and events are required and checked below, while the clock interface may be missing.
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&clock));
        // No clock: the graph runs as fast as it can decode.
        if (clock)
            clock->SetSyncSource(nullptr);
        if (!control || !events) {
            r.error = "the graph has no IMediaControl or IMediaEventEx";
        } else if (const double c0 = ProcessCpuSeconds(), w0 = WallSeconds(); FAILED(hr = control->Run())) {
            fail("the graph does not run", hr);
        } else {
            for (;;) {
                long code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                // Waits up to 250 ms. Running out of time is no end of the stream, so the loop
                // simply waits again until the graph reports completion or an error.
                if (events->GetEvent(&code, &p1, &p2, 250) != S_OK)
                    continue;
                // Each event fetched must have its parameters freed, whatever its code. For an
                // error event p1 is the error code itself and not a pointer, so it can still be
                // used below.
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE)
                    break;
                if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT ||
                    code == EC_ERRORABORTEX) {
                    fail("the graph stopped with an error", static_cast<HRESULT>(p1));
                    break;
                }
            }
            // Taken before Stop, so the streaming times leave out the stopping and taking down of
            // the graph; TimeGraph measures those around the whole call.
            r.streamCpu = ProcessCpuSeconds() - c0;
            r.streamWall = WallSeconds() - w0;
            control->Stop();
        }
    }
    if (source)
        r.sourceFailed = source->ReadFailed();
    if (sink) {
        // The sink's findings are copied while this function still holds its reference; after the
        // releases below the object may be gone.
        r.typeChanges = sink->TypeChanges();
        r.ended = sink->Ended();
        r.writeFailed = sink->WriteFailed();
    }
    // The interfaces queried from the graph and the pins of the decoder go first, then the graph,
    // and last the references held on the filters themselves.
    SafeRelease(clock);
    SafeRelease(events);
    SafeRelease(control);
    SafeRelease(decoderIn);
    SafeRelease(decoderOut);
    if (graph) {
        // Removing the filters breaks the connections and the filters' references to the graph.
        if (source)
            graph->RemoveFilter(source);
        if (decoder)
            graph->RemoveFilter(decoder);
        if (sink)
            graph->RemoveFilter(sink);
    }
    SafeRelease(graph);
    SafeRelease(decoder);
    if (source)
        source->Release();
    if (sink)
        sink->Release();
    return r;
}

// Opens the input for reading or returns null with a message in error. The caller owns the handle.
FILE* OpenInput(const std::wstring& path, std::string* error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Opening a folder as a file fails with a message about permissions, so the folder is named as
    // the reason here. A path that does not exist gives no attributes and goes on to _wfopen,
    // whose error says so.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot read " + Utf8(path) + ": it is a folder";
        return nullptr;
    }
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        *error = "cannot read " + Utf8(path) + ": " + std::strerror(errno);
    return f;
}

// Whether IN is MPEG audio, judged as tools/decode judges it, on its first bytes.
bool CheckMpegAudio(FILE* f, const std::string& name, std::string* error) {
    // Decoding the first 256 KiB is enough for the judgement and spares long files a full extra
    // pass. Once that much is taken the reader returns 0, which DecodeStream treats as the end of
    // the stream.
    constexpr uint64_t kLook = 256 * 1024;
    uint64_t taken = 0;
    naxo_tools::DecodeStats stats;
    naxo_tools::DecodeStream(
        [&](uint8_t* dst, size_t n) -> size_t {
            if (taken >= kLook)
                return 0;
            const size_t got = std::fread(dst, 1, std::min<uint64_t>(n, kLook - taken), f);
            taken += got;
            return got;
        },
        [](const UMC::AudioData&) { return true; }, &stats);
    // Back to the start for FindFirstHeader and, later, the graph's source.
    std::rewind(f);
    if (naxo_tools::LooksLikeMpegAudio(stats))
        return true;
    char text[256];
    // Asked first, because an empty file also has no blocks and would otherwise be reported as one
    // without a decodable frame.
    if (stats.bytes == 0)
        std::snprintf(text, sizeof text, "the file is empty");
    else if (stats.wavFormat >= 0)
        std::snprintf(text, sizeof text, "not MPEG audio: a WAV file of format 0x%04X",
                      static_cast<unsigned>(stats.wavFormat));
    else if (stats.blocks == 0)
        std::snprintf(text, sizeof text, "not MPEG audio: no decodable frame");
    else
        std::snprintf(text, sizeof text, "not MPEG audio: frames that follow one another make up %llu of its first %llu bytes",
                      static_cast<unsigned long long>(stats.chainedBytes),
                      static_cast<unsigned long long>(stats.bytes - stats.tagBytes));
    *error = name + ": " + text;
    return false;
}

// Kernel and user time of the whole process, so the work of threads the graph starts is included
// and the sum can exceed the wall time. File times count units of 100 ns, hence the division by
// 1e7.
double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double WallSeconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

struct Timing {
    // The huge starting values make the first measured run the minimum.
    double cpu = 1e30, wall = 1e30;              // the whole graph: built, run, taken down
    double streamCpu = 1e30, streamWall = 1e30;  // from Run to the end of the stream
    uint64_t bytes = 0;
};

// The best of o.runs graph runs with a null sink.
bool TimeGraph(const Options& o, const CMediaType& inputType, SourcePacking packing, uint32_t bytesPerSecond,
               bool runtimeAllocator, Timing* t) {
    std::string error;
    for (int run = 0; run < o.runs; ++run) {
        // Opened afresh for each run, since a run hands its handle to the source and reads it to
        // the end.
        FILE* in = OpenInput(o.in, &error);
        if (!in) {
            std::fprintf(stderr, "naxo-decode: %s\n", error.c_str());
            return false;
        }
        PcmFileWriter null(std::string(), true);
        null.SetMultichannelFallback(true);
        // A copy with the type lines turned off, so they are not printed once per run and printing
        // does not count in the times.
        Options quiet = o;
        quiet.quiet = true;
        const double c0 = ProcessCpuSeconds(), w0 = WallSeconds();
        GraphRun r = RunGraph(quiet, in, inputType, packing, bytesPerSecond, &null, runtimeAllocator);
        const double c1 = ProcessCpuSeconds(), w1 = WallSeconds();
        if (!r.error.empty()) {
            std::fprintf(stderr, "naxo-decode: %s\n", r.error.c_str());
            return false;
        }
        // Each minimum is taken on its own, so the best CPU time and the best wall time may come
        // from different runs. The minimum is the value least disturbed by other work on the
        // machine.
        t->cpu = std::min(t->cpu, c1 - c0);
        t->wall = std::min(t->wall, w1 - w0);
        t->streamCpu = std::min(t->streamCpu, r.streamCpu);
        t->streamWall = std::min(t->streamWall, r.streamWall);
        t->bytes = null.DataBytes();
    }
    return true;
}

// Times the graph with each of the two allocators and then the codec alone, o.runs times each, and
// prints the graph's figures as a surplus over the codec's. The byte counts of all three must
// agree, or the comparison would be between different work.
int Bench(const Options& o, const CMediaType& inputType, SourcePacking packing, uint32_t bytesPerSecond) {
    const std::string name = Utf8(o.in);
    Timing graph, runtime, codec;
    if (!TimeGraph(o, inputType, packing, bytesPerSecond, false, &graph))
        return kFailure;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    // Peak values never fall during a process, so they are read before the second allocator and
    // the codec runs could raise them. They cover the graph with the pooled allocator and what
    // main did before it.
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    if (!TimeGraph(o, inputType, packing, bytesPerSecond, true, &runtime))
        return kFailure;
    std::string error;
    for (int run = 0; run < o.runs; ++run) {
        FILE* in = OpenInput(o.in, &error);
        if (!in)
            return kFailure;
        uint64_t bytes = 0;
        naxo_tools::DecodeStats stats;
        const double c0 = ProcessCpuSeconds(), w0 = WallSeconds();
        // The decoded samples are counted and dropped, so the times hold decoding and reading but
        // no output.
        naxo_tools::DecodeStream([&](uint8_t* dst, size_t n) { return std::fread(dst, 1, n, in); },
                                 [&](const UMC::AudioData& block) {
                                     bytes += block.GetDataSize();
                                     return true;
                                 },
                                 &stats);
        const double c1 = ProcessCpuSeconds(), w1 = WallSeconds();
        std::fclose(in);
        codec.cpu = std::min(codec.cpu, c1 - c0);
        codec.wall = std::min(codec.wall, w1 - w0);
        codec.bytes = bytes;
    }
    // The surplus in percent: 1.1 s against 1.0 s prints as +10.0%. A codec time too short to be
    // measured gives 0 and avoids a division by zero.
    auto percent = [&](double graph, double alone) { return alone > 0 ? 100.0 * (graph / alone - 1) : 0.0; };
    std::printf("bench: %s (best of %d runs; %llu PCM bytes each way)\n", name.c_str(), o.runs,
                static_cast<unsigned long long>(codec.bytes));
    std::printf("bench: codec alone (same process):           cpu %.3f s, wall %.3f s\n", codec.cpu, codec.wall);
    const struct {
        const char* name;
        const Timing& t;
    } rows[] = {{"the sink's pooled allocator", graph}, {"the runtime's memory allocator", runtime}};
    for (const auto& row : rows) {
        std::printf("bench: graph, %s: streaming cpu %.3f s (%+.1f%%), wall %.3f s (%+.1f%%); with building and "
                    "taking down the graph cpu %.3f s, wall %.3f s\n",
                    row.name, row.t.streamCpu, percent(row.t.streamCpu, codec.cpu), row.t.streamWall,
                    percent(row.t.streamWall, codec.wall), row.t.cpu, row.t.wall);
        if (row.t.bytes != codec.bytes)
            std::printf("bench: graph, %s: %llu PCM bytes, not the codec's\n", row.name,
                        static_cast<unsigned long long>(row.t.bytes));
    }
    std::printf("bench: peak working set %.1f MiB, peak private bytes %.1f MiB (after the graph runs)\n",
                memory.PeakWorkingSetSize / 1048576.0, memory.PeakPagefileUsage / 1048576.0);
    // Differing byte counts make the bench fail even though the times were printed.
    return graph.bytes == codec.bytes && runtime.bytes == codec.bytes ? 0 : kFailure;
}

}  // namespace

int main() {
    int argc = 0;
    // Takes the arguments from the wide command line, so file names outside the current code page
    // survive. The array and its strings are one block, freed after the loop has copied what it
    // needs.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return kFailure;
    Options o;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // An option that lacks its value fails every branch asking for one and ends in the branch
        // for unknown options, which prints the usage.
        const bool hasValue = i + 1 < argc;
        if ((a == L"--lpcm" || a == L"--aes3") && hasValue) {
            o.kind = a == L"--lpcm" ? Options::kLpcm : Options::kAes3;
            if (!ParseFormat(argv[++i], &o))
                return Usage();
        } else if (a == L"--mask" && hasValue) {
            // Base 0 accepts both 0x3F and 63.
            o.mask = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 0));
        } else if (a == L"--filter" && hasValue) {
            o.filter = argv[++i];
        } else if (a == L"--chunk" && hasValue) {
            o.chunk = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
            // A sample of 0 bytes would never get through the file; the upper bound is 16 MiB.
            if (o.chunk == 0 || o.chunk > (1u << 24))
                return Usage();
        } else if (a == L"--runs" && hasValue) {
            o.runs = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
            if (o.runs < 1)
                return Usage();
        } else if (a == L"--quiet") {
            o.quiet = true;
        } else if (a == L"--bench") {
            o.bench = true;
        } else if (a.size() > 1 && a[0] == L'-' && a != L"-") {
            return Usage();
        } else {
            files.push_back(a);
        }
    }
    LocalFree(argv);
    if (files.size() != (o.bench ? 1u : 2u))
        return Usage();
    o.in = files[0];
    if (!o.bench)
        o.out = files[1];
    if (o.filter.empty())
        o.filter = ProgramFolder() + L"naxo.ax";
    const std::string inName = Utf8(o.in), outName = Utf8(o.out);

    std::string error;
    FILE* in = OpenInput(o.in, &error);
    if (!in) {
        std::fprintf(stderr, "naxo-decode: %s\n", error.c_str());
        return kFailure;
    }
    CMediaType inputType;
    SourcePacking packing = SourcePacking::kChunks;
    uint32_t bytesPerSecond = 0;
    if (o.kind == Options::kMpeg) {
        MpegHeader header;
        // The order matters: the check rewinds the file, and the header search then runs only on a
        // stream found to be MPEG audio. If the search fails, error is still empty, which is how
        // the next line knows to supply its own message.
        if (!CheckMpegAudio(in, inName, &error) || !FindFirstHeader(in, &header)) {
            std::fprintf(stderr, "naxo-decode: %s\n", error.empty() ? (inName + ": no MPEG audio frame").c_str() : error.c_str());
            std::fclose(in);
            return kNotDecodable;
        }
        inputType = MpegInputType(header);
    } else {
        inputType = PackedInputType(o);
        if (o.kind == Options::kLpcm) {
            packing = SourcePacking::kTimedChunks;
            // The codec converts whole milliseconds, at least ten, and 24-bit DVD LPCM in groups of two
            // sample frames: samples of whole 20 ms leave nothing waiting between them (and at the end
            // of a stream of whole 10 ms, nothing undecoded). Otherwise whole pairs of sample frames.
            bytesPerSecond = o.rate * o.channels * o.bits / 8;
            // For 48000 Hz, two channels and 16 bits there are 192000 bytes per second and a unit
            // of 3840. The other case takes channels * bits / 4, the bytes of two sample frames,
            // and at least 1 so that the division below is valid.
            const uint32_t unit = bytesPerSecond % 50 == 0 && bytesPerSecond ? bytesPerSecond / 50
                                                                             : std::max<uint32_t>(1, o.channels * o.bits / 4);
            // Rounds the sample size down to whole units but never below one: the default 8192
            // becomes 7680 with a unit of 3840, and --chunk 1000 becomes 3840.
            o.chunk = std::max(unit, o.chunk / unit * unit);
        } else {
            packing = SourcePacking::kAes3Packets;
        }
        // These streams have no header to check, so being empty is the one thing tested up front.
        // The byte read here is given back by the rewind below.
        if (std::fgetc(in) == EOF) {
            std::fprintf(stderr, "naxo-decode: %s: the file is empty\n", inName.c_str());
            std::fclose(in);
            return kNotDecodable;
        }
        std::rewind(in);
    }

    // Both the bench and the normal run create COM objects, so this precedes them. Each return
    // from here on must be matched by CoUninitialize.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "naxo-decode: COM cannot be initialised\n");
        std::fclose(in);
        return kFailure;
    }
    int status = 0;
    if (o.bench) {
        // The bench opens IN again for every run, so this handle has served its purpose once the
        // type is known.
        std::fclose(in);
        status = Bench(o, inputType, packing, bytesPerSecond);
        CoUninitialize();
        return status;
    }

    // The size test keeps the pointer arithmetic inside the string for names shorter than the
    // suffix. Case is ignored, so ".RAW" counts too.
    const bool raw = o.out.size() >= 4 && _wcsicmp(o.out.c_str() + o.out.size() - 4, L".raw") == 0;
    // Opening OUT would truncate the input it is decoded from.
    std::error_code same;
    if (std::filesystem::equivalent(std::filesystem::path(o.in), std::filesystem::path(o.out), same)) {
        std::fprintf(stderr, "naxo-decode: %s and %s are the same file\n", inName.c_str(), outName.c_str());
        std::fclose(in);
        CoUninitialize();
        return kFailure;
    }
    // OUT is created before the graph runs, so a path that cannot be written is reported at once.
    // The price is that a file exists even when nothing gets decoded, which the removal at the end
    // deals with.
    FILE* out = _wfopen(o.out.c_str(), L"wb");
    if (!out) {
        std::fprintf(stderr, "naxo-decode: cannot write %s: %s\n", outName.c_str(), std::strerror(errno));
        std::fclose(in);
        CoUninitialize();
        return kFailure;
    }
    PcmFileWriter writer(out, outName, raw);
    // Falling back to the base channels is a matter of multichannel MPEG frames; for LPCM and AES3
    // the layout is fixed by the command line.
    writer.SetMultichannelFallback(o.kind == Options::kMpeg);
    GraphRun r = RunGraph(o, in, inputType, packing, bytesPerSecond, &writer);
    // Called once the graph is gone and the sink can write no more. The result is kept, because an
    // error of the graph or the source is reported ahead of it.
    const bool finished = writer.Finish();
    if (!o.quiet)
        for (const std::string& change : r.typeChanges)
            std::printf("output type changed (%s)\n", change.c_str());
    // The first cause wins: a failed graph or unreadable input explains missing output better than
    // a complaint about the output would.
    if (!r.error.empty()) {
        std::fprintf(stderr, "naxo-decode: %s: %s\n", inName.c_str(), r.error.c_str());
        status = r.refused ? kNotDecodable : kFailure;
    } else if (r.sourceFailed) {
        std::fprintf(stderr, "naxo-decode: error reading %s\n", inName.c_str());
        status = kFailure;
    } else if (!finished || r.writeFailed) {
        std::fprintf(stderr, "naxo-decode: %s\n", writer.ErrorText().c_str());
        status = kFailure;
    } else if (!writer.Opened()) {
        std::fprintf(stderr, "naxo-decode: %s: the decoder delivered no audio\n", inName.c_str());
        status = kNotDecodable;
    } else {
        if (!o.quiet)
            std::printf("written: %s%s, %.3f s\n", raw ? "headerless " : "WAV ",
                        naxo_tools::DescribePcm(writer.Format()).c_str(), writer.SecondsWritten());
        if (writer.FallbackBlocks())
            std::fprintf(stderr, "naxo-decode: %s: %s\n", inName.c_str(), writer.FallbackNotice().c_str());
        if (r.ended) {
            std::fprintf(stderr, "naxo-decode: %s: %s\n", inName.c_str(), writer.ChangeNotice().c_str());
            status = kFormatChanged;
        }
    }
    // After a failure no partial output is left behind. A format change is the exception, since
    // the audio before it is complete and usable.
    if (status != 0 && status != kFormatChanged)
        _wremove(o.out.c_str());
    CoUninitialize();
    return status;
}
