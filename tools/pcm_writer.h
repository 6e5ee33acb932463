// Writes decoded PCM blocks to a file: a WAV file (plain PCM up to two channels, WAVE_FORMAT_EXTENSIBLE
// with the channel mask above two) or headerless samples. A WAV file holds one format, so the file
// keeps the format of the first block: a block of another format ends the output (Status::kChanged),
// except a multichannel-extension frame that fell back to its base channels inside a multichannel
// stream, which is written in the stream's layout (see WriteBlock).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace naxo_tools {

struct PcmFormat {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t mask = 0;  // WAVEFORMATEXTENSIBLE speaker bits; 0: unknown
    uint32_t bits = 16;
    bool isFloat = false;

    bool operator==(const PcmFormat&) const = default;
};

// "44100 Hz, 2 channels (mask 0x3), 16-bit PCM".
std::string DescribePcm(const PcmFormat& f);
// What differs between two formats: "sample rate 44100 Hz -> 22050 Hz", "channels 6 -> 2 (mask ...)".
std::string DescribeChange(const PcmFormat& from, const PcmFormat& to);
// The speaker mask that a format's channel count implies when it carries none.
uint32_t DefaultMask(uint32_t channels);

class PcmFileWriter {
public:
    enum class Status { kOk, kChanged, kWriteError };

    // path empty: nothing is written (a null sink that still applies the format rule).
    PcmFileWriter(std::string path, bool raw);
    // Writes to a file the caller opened for writing (binary); name is for messages. Takes it over.
    PcmFileWriter(FILE* file, std::string name, bool raw);
    ~PcmFileWriter();
    PcmFileWriter(const PcmFileWriter&) = delete;
    PcmFileWriter& operator=(const PcmFileWriter&) = delete;

    // Base-channel blocks inside a multichannel stream are fallbacks of the multichannel extension
    // (MPEG audio): written in the stream's layout. Off for LPCM and AES3, whose channel changes are
    // real.
    void SetMultichannelFallback(bool on) { m_fallback = on; }

    // The first block opens the file in its format. Later blocks of that format are appended; with the
    // fallback on, a block of one or two channels at the stream's rate and depth inside a stream of
    // more channels is spread over the stream's layout: each base channel goes to the speaker of its
    // mask bit (mono: front centre, stereo: front left and right; a mono block in a layout without
    // front centre goes to front left and right), the other channels are silent. Any other format
    // ends the output: kChanged, nothing of the block written, ChangeText() names the change.
    Status WriteBlock(const PcmFormat& format, const uint8_t* data, size_t size);

    // Writes the final header (the sizes of what was written) and closes; false on a write error.
    bool Finish();

    bool Opened() const { return m_opened; }
    const PcmFormat& Format() const { return m_format; }
    uint64_t DataBytes() const { return m_dataBytes; }
    uint64_t FallbackBlocks() const { return m_fallbackBlocks; }
    // Seconds of audio written before the change.
    double SecondsWritten() const;
    const std::string& ChangeText() const { return m_change; }
    // The messages both programs give: "" when there were no fallback blocks / no change.
    std::string FallbackNotice() const;
    std::string ChangeNotice() const;
    const std::string& ErrorText() const { return m_error; }

private:
    bool Open(const PcmFormat& format);
    bool Put(const uint8_t* data, size_t size);
    bool WriteHeader();
    void Spread(const PcmFormat& from, const uint8_t* data, size_t size);

    std::string m_path;
    bool m_raw;
    bool m_fallback = false;
    FILE* m_file = nullptr;
    bool m_given = false;
    std::vector<char> m_buffer;
    std::vector<uint8_t> m_spread;
    bool m_opened = false;
    bool m_failed = false;
    bool m_ended = false;
    PcmFormat m_format;
    uint64_t m_dataBytes = 0;
    uint64_t m_fallbackBlocks = 0;
    std::string m_change;
    std::string m_error;
};

}  // namespace naxo_tools
