/*
 * Writes PCM blocks to one file of one format, with a WAV header unless raw output was asked for.
 * WriteBlock takes the format of the first block, opens the output and writes a provisional
 * header; later blocks are appended, spread over a wider channel layout or refused as a change. A
 * change and a write failure are both lasting states, so later blocks get the same answer. Finish
 * must come last: it goes back to the start and writes the header again with the final sizes. The
 * text helpers describe formats and build the notices for the user.
 */
#include "tools/pcm_writer.h"

#include <cerrno>
#include <cstring>

namespace naxo_tools {

namespace {

constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2;

// Low byte first, as RIFF needs: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& b, const char* s) {
    b.insert(b.end(), s, s + std::strlen(s));
}

// Rounds up to whole bytes: 20 bits give (20 + 7) / 8 = 3.
uint32_t ContainerBytes(const PcmFormat& f) { return (f.bits + 7) / 8; }

std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

// The channel index of each set bit of a mask, in mask order (the interleaving order).
int IndexOfSpeaker(uint32_t mask, uint32_t speaker) {
    // speaker must be a single bit, or the loop below would not meet it; 0 is caught here. With
    // mask 0x33 and speaker 0x10, the two lower bits that are set give index 2.
    if (!(mask & speaker))
        return -1;
    int index = 0;
    for (uint32_t bit = 1; bit != speaker; bit <<= 1)
        index += (mask & bit) ? 1 : 0;
    return index;
}

}  // namespace

uint32_t DefaultMask(uint32_t channels) {
    // Indexed by channel count, and each mask has exactly that many bits set. Above 8 channels the
    // result is 0, no known layout.
    static const uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels <= 8 ? kMasks[channels] : 0;
}

std::string DescribePcm(const PcmFormat& f) {
    std::string s = std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) +
                    (f.channels == 1 ? " channel" : " channels");
    if (f.mask)
        s += " (mask " + Hex(f.mask) + ")";
    s += ", " + std::to_string(f.bits) + (f.isFloat ? "-bit float" : "-bit PCM");
    return s;
}

// Covers every field that operator== compares, so two unequal formats never give an empty text;
// ChangeNotice takes an empty text to mean no change.
std::string DescribeChange(const PcmFormat& from, const PcmFormat& to) {
    std::string s;
    auto add = [&](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    if (from.rate != to.rate)
        add("sample rate " + std::to_string(from.rate) + " Hz -> " + std::to_string(to.rate) + " Hz");
    if (from.channels != to.channels)
        add("channels " + std::to_string(from.channels) + " -> " + std::to_string(to.channels));
    if (from.mask != to.mask)
        add("channel mask " + Hex(from.mask) + " -> " + Hex(to.mask));
    if (from.bits != to.bits || from.isFloat != to.isFloat)
        add("sample format " + std::to_string(from.bits) + (from.isFloat ? "-bit float" : "-bit") + " -> " +
            std::to_string(to.bits) + (to.isFloat ? "-bit float" : "-bit"));
    return s;
}

PcmFileWriter::PcmFileWriter(std::string path, bool raw) : m_path(std::move(path)), m_raw(raw) {}

// m_given records that the file came from the caller, as the name then serves messages only and
// must not be opened as a path.
PcmFileWriter::PcmFileWriter(FILE* file, std::string name, bool raw)
    : m_path(std::move(name)), m_raw(raw), m_file(file), m_given(file != nullptr) {
    if (m_file) {
        m_buffer.resize(1 << 16);
        // setvbuf has to come before any other operation on the stream, and the buffer must live
        // until fclose. Being a member, it does, as the destructor closes the file before members
        // go.
        std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    }
}

PcmFileWriter::~PcmFileWriter() {
    // Only closes the file, without updating the header. After Finish the pointer is null and
    // nothing is left to do.
    if (m_file)
        std::fclose(m_file);
}

double PcmFileWriter::SecondsWritten() const {
    // Counts whole frames only. At 48000 Hz with six 16-bit channels a frame is 12 bytes, so
    // 1152000 bytes are 96000 frames or 2 s. Before the first block there are no channels, and the
    // result is 0.
    const uint64_t frameBytes = uint64_t(m_format.channels) * ContainerBytes(m_format);
    return frameBytes && m_format.rate ? double(m_dataBytes / frameBytes) / m_format.rate : 0.0;
}

bool PcmFileWriter::Open(const PcmFormat& format) {
    // Set before WriteHeader, which reads m_format. A null sink counts as opened too, so its later
    // blocks are compared with the first.
    m_format = format;
    m_opened = true;
    if (m_given || m_path.empty())
        return !m_given || m_raw || WriteHeader();
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file) {
        m_error = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }
    // A frame's PCM is larger than stdio's default buffer: without this, one write per frame.
    m_buffer.resize(1 << 16);
    std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
    return m_raw || WriteHeader();
}

bool PcmFileWriter::Put(const uint8_t* data, size_t size) {
    // Without a file the bytes are still counted, which lets a null sink report its length. A
    // failed write adds nothing to the count.
    if (m_file && size && std::fwrite(data, 1, size, m_file) != size) {
        m_error = "error writing " + m_path;
        return false;
    }
    m_dataBytes += size;
    return true;
}

// Runs once on opening, with no data counted yet, and again from Finish. The second header must be
// as long as the first to overwrite it exactly; it is, since its length depends on m_format alone.
bool PcmFileWriter::WriteHeader() {
    const PcmFormat& f = m_format;
    const bool extensible = f.channels > 2;
    const uint32_t blockAlign = f.channels * ContainerBytes(f);
    const uint32_t fmtSize = extensible ? 40 : (f.isFloat ? 18 : 16);
    // The RIFF header, the fmt chunk with its 8-byte head, and the head of the data chunk: 44
    // bytes for plain PCM, 46 for float and 68 for the extensible form.
    const uint32_t headerSize = 12 + 8 + fmtSize + 8;
    const uint64_t limit = 0xFFFFFFFFull - headerSize + 8;
    const uint32_t data = static_cast<uint32_t>(m_dataBytes > limit ? limit : m_dataBytes);
    std::vector<uint8_t> h;
    PutText(h, "RIFF");
    // The RIFF size leaves out its own first 8 bytes but includes the pad byte: 1001 data bytes
    // after a 44-byte header give 36 + 1001 + 1 = 1038.
    PutLe(h, headerSize - 8 + data + (data & 1), 4);
    PutText(h, "WAVEfmt ");
    PutLe(h, fmtSize, 4);
    PutLe(h, extensible ? 0xFFFE : (f.isFloat ? 3 : 1), 2);
    PutLe(h, f.channels, 2);
    PutLe(h, f.rate, 4);
    PutLe(h, f.rate * blockAlign, 4);
    PutLe(h, blockAlign, 2);
    // This is the container size; the extensible part below adds the real depth. Six channels of
    // 20 bits are written as 24 here and 20 there.
    PutLe(h, ContainerBytes(f) * 8, 2);
    if (extensible) {
        PutLe(h, 22, 2);
        PutLe(h, f.bits, 2);
        PutLe(h, f.mask ? f.mask : DefaultMask(f.channels), 4);
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000x-0000-0010-8000-00AA00389B71}
        PutLe(h, f.isFloat ? 3 : 1, 4);
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.insert(h.end(), tail, tail + sizeof tail);
    } else if (f.isFloat) {
        // The float form has an extension size field, here 0, which makes up the 18 bytes.
        PutLe(h, 0, 2);
    }
    PutText(h, "data");
    PutLe(h, data, 4);
    if (std::fwrite(h.data(), 1, h.size(), m_file) != h.size()) {
        m_error = "error writing " + m_path;
        return false;
    }
    return true;
}

// Relies on the checks in WriteBlock: one or two source channels, more than two in the file, and
// the same depth, so one sample size fits both sides. The result is left in m_spread.
void PcmFileWriter::Spread(const PcmFormat& from, const uint8_t* data, size_t size) {
    const uint32_t bytes = ContainerBytes(m_format);
    const uint32_t inFrame = from.channels * bytes, outFrame = m_format.channels * bytes;
    // Bytes after the last whole frame are dropped.
    const size_t frames = size / inFrame;
    const uint32_t layout = m_format.mask ? m_format.mask : DefaultMask(m_format.channels);
    const uint32_t baseMask = from.mask ? from.mask : DefaultMask(from.channels);
    // Where each base channel goes (up to two places: a mono base without a centre speaker).
    int target[2][2] = {{-1, -1}, {-1, -1}};
    uint32_t speaker = 1;
    for (uint32_t c = 0; c < from.channels; ++c) {
        // Moves to the next speaker in the base mask; speaker becomes 0 when the mask has fewer
        // bits than there are channels. Stereo 0x3 in layout 0x3F goes to channels 0 and 1. Mono
        // 0x4 in layout 0x33 finds no centre and is copied to both of those.
        while (speaker && !(baseMask & speaker))
            speaker <<= 1;
        int at = speaker ? IndexOfSpeaker(layout, speaker) : -1;
        // A mask can have more bits than the format has channels, so an index past the frame is
        // not used.
        if (at >= 0 && at < int(m_format.channels)) {
            target[c][0] = at;
        } else if (from.channels == 1) {
            target[c][0] = IndexOfSpeaker(layout, kFrontLeft);
            target[c][1] = IndexOfSpeaker(layout, kFrontRight);
        } else if (int(c) < int(m_format.channels)) {
            target[c][0] = int(c);  // a layout without the base's speakers: the first channels
        }
        speaker <<= 1;
    }
    // Clears what the previous block left, since the copy below writes only to the target
    // channels.
    m_spread.assign(frames * outFrame, 0);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < from.channels; ++c)
            for (int k = 0; k < 2; ++k)
                if (target[c][k] >= 0)
                    std::memcpy(&m_spread[i * outFrame + target[c][k] * bytes], data + i * inFrame + c * bytes, bytes);
}

PcmFileWriter::Status PcmFileWriter::WriteBlock(const PcmFormat& format, const uint8_t* data, size_t size) {
    if (m_failed)
        return Status::kWriteError;
    if (m_ended)
        return Status::kChanged;
    if (!m_opened) {
        // Caught before Open, so nothing is written for such a block and no header with a zero
        // frame size is made.
        if (format.channels == 0 || format.rate == 0 || format.bits == 0) {
            m_ended = true;
            m_change = "a block without a sample rate, channels or depth";
            return Status::kChanged;
        }
        if (!Open(format)) {
            m_failed = true;
            return Status::kWriteError;
        }
    }
    // A missing mask on either side matches, but two known masks that differ do not. m_format
    // keeps the mask of the first block.
    if (format == m_format || (format.channels == m_format.channels && format.rate == m_format.rate &&
                               format.bits == m_format.bits && format.isFloat == m_format.isFloat &&
                               (format.mask == 0 || m_format.mask == 0))) {
        // The same format (a block that carries no mask counts as the stream's layout).
        if (!Put(data, size)) {
            m_failed = true;
            return Status::kWriteError;
        }
        return Status::kOk;
    }
    // Works in one direction only: a stereo stream that turns to six channels still ends the
    // output, as its header cannot hold them.
    if (m_fallback && m_format.channels > 2 && format.channels >= 1 && format.channels <= 2 &&
        format.rate == m_format.rate && format.bits == m_format.bits && format.isFloat == m_format.isFloat) {
        Spread(format, data, size);
        ++m_fallbackBlocks;
        if (!Put(m_spread.data(), m_spread.size())) {
            m_failed = true;
            return Status::kWriteError;
        }
        return Status::kOk;
    }
    // From here on even a block in the original format is refused, so the file has no gap in the
    // middle.
    m_ended = true;
    m_change = DescribeChange(m_format, format);
    return Status::kChanged;
}

std::string PcmFileWriter::FallbackNotice() const {
    if (!m_fallbackBlocks)
        return {};
    return std::to_string(m_fallbackBlocks) + " multichannel frames fell back to their base channels; written in the stream's " +
           std::to_string(m_format.channels) + "-channel layout (base channels on their speakers, the others silent)";
}

std::string PcmFileWriter::ChangeNotice() const {
    if (m_change.empty())
        return {};
    char seconds[32];
    // No data is added after the change, so the length written is also the time at which the
    // format changed.
    std::snprintf(seconds, sizeof seconds, "%.3f", SecondsWritten());
    return std::string("the decoded format changed after ") + seconds + " s (" + m_change +
           "): a WAV file holds one format, so " + m_path + " ends there";
}

bool PcmFileWriter::Finish() {
    // Covers a null sink, a failed open and a second call.
    if (!m_file)
        return !m_failed;
    bool ok = !m_failed;
    if (ok && !m_raw && m_opened) {
        // A chunk of odd length is followed by a pad byte.
        if ((m_dataBytes & 1) && std::fputc(0, m_file) == EOF)
            ok = false;
        // Flushing brings out errors in buffered data before the header claims its size. The
        // header is rewritten at offset 0, so the output must be seekable.
        if (!ok || std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0) {
            m_error = "error writing " + m_path;
            ok = false;
        } else {
            ok = WriteHeader();
        }
    }
    // Closes the file even after an error, and an earlier message is kept. The close is checked as
    // well, because buffered bytes may only be written then.
    if (std::fclose(m_file) != 0 && ok) {
        m_error = "error writing " + m_path;
        ok = false;
    }
    m_file = nullptr;
    if (!ok)
        m_failed = true;
    return ok;
}

}  // namespace naxo_tools
