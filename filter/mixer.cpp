// Speaker masks, mixing layouts and matrices, and the mixing kernels.
//
// The matrices are built by one rule (below) at compile time, except the few whose values the
// filter has always had, which are set as they are.
#include "filter/mixer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace NAXO {

namespace {

// What a channel of a mixing layout carries. S is a single surround (back centre); XL/XR the
// extra pair of the 6- to 8-channel layouts (top front, front of centre or side, by layout).
enum Role : int { L, R, C, LFE, BL, BR, S, XL, XR, kRoleCount };

struct Layout {
    uint32_t mask;
    uint32_t channels;
    Role roles[kMaxMixChannels];
};

// By layout index; the roles in mask-bit order. 17 has no mask; 18 stands for 0xFF and 0x63F.
constexpr Layout kLayouts[kMixLayoutCount] = {
    {0x4, 1, {C}},
    {0x3, 2, {L, R}},
    {0x7, 3, {L, R, C}},
    {0x13, 3, {L, R, S}},
    {0x17, 4, {L, R, C, S}},
    {0x33, 4, {L, R, BL, BR}},
    {0x37, 5, {L, R, C, BL, BR}},
    {0x5033, 6, {L, R, BL, BR, XL, XR}},
    {0x5037, 7, {L, R, C, BL, BR, XL, XR}},
    {0x5137, 8, {L, R, C, BL, BR, S, XL, XR}},
    {0xC, 2, {C, LFE}},
    {0xB, 3, {L, R, LFE}},
    {0xF, 4, {L, R, C, LFE}},
    {0x1B, 4, {L, R, LFE, S}},
    {0x1F, 5, {L, R, C, LFE, S}},
    {0x3B, 5, {L, R, LFE, BL, BR}},
    {0x3F, 6, {L, R, C, LFE, BL, BR}},
    {0x0, 7, {L, R, C, LFE, BL, BR, S}},
    {0xFF, 8, {L, R, C, LFE, BL, BR, XL, XR}},
};
constexpr uint32_t kSecondMaskOf18 = 0x63F;

constexpr bool IsOutputOnlyInput(int o) { return o == 3 || o == 4 || o == 13 || o == 14; }
constexpr bool PairSupported(int i, int o) {
    if (IsOutputOnlyInput(o)) return false;
    return !((i == 17 || i == 18) && o >= 10);
}

constexpr bool Has(const Layout& l, Role role) {
    for (uint32_t c = 0; c < l.channels; ++c)
        if (l.roles[c] == role) return true;
    return false;
}

constexpr Role Mirror(Role r) {
    switch (r) {
    case L: return R;
    case R: return L;
    case BL: return BR;
    case BR: return BL;
    case XL: return XR;
    case XR: return XL;
    default: return r;
    }
}

// One output channel as coefficients over the input roles.
struct Row {
    double a[kRoleCount] = {};
};

constexpr Row Mirrored(const Row& row) {
    Row m;
    for (int c = 0; c < kRoleCount; ++c) m.a[Mirror(static_cast<Role>(c))] = row.a[c];
    return m;
}

constexpr Row Average(const Row& x, const Row& y) {
    Row m;
    for (int c = 0; c < kRoleCount; ++c) m.a[c] = 0.5 * x.a[c] + 0.5 * y.a[c];
    return m;
}

constexpr double kFold = 0.70710678118654752440;  // -3 dB

// The rule for an output channel of role `o` from the input layout, before normalisation:
// - A channel the input has passes at 1. LFE is dropped when the output has none.
// - Folding (the output lacks the role; ITU-R BS.775 levels): the centre, the back pair, a single
//   surround and the extra pair go into the front pair at -3 dB; the extra pair goes half into
//   the front and half into the back pair when the output has one; a single surround goes into
//   the back pair at -3 dB when the input has a back pair, at full level when it has none; every
//   channel goes into a mono output's centre at -3 dB (the centre itself at 1).
// - Creating (the input lacks the role): the centre is half of each front; a front is the mono
//   centre; LFE is 0.35 of each front (0.6 of a mono centre); the back pair copies the fronts,
//   or, in an output with LFE, takes their difference at 0.35 (none for mono); a single surround
//   is the mean of the back pair; the extra pair is the mean of the front and back channel of its
//   side.
// Every created row sums to at most 1 in absolute value, so channels the output shares with
// the input pass unchanged when nothing folds into them.
constexpr Row RuleRow(Role o, const Layout& in, const Layout& out) {
    Row row;
    double* a = row.a;
    const Role front_left = Has(in, L) ? L : C;
    const Role front_right = Has(in, R) ? R : C;
    switch (o) {
    case R:
    case BR:
    case XR:
        return Mirrored(RuleRow(Mirror(o), in, out));
    case L:
        if (Has(in, L)) {
            a[L] += 1;
            if (Has(in, C) && !Has(out, C)) a[C] += kFold;
        } else {
            a[C] += 1;
        }
        if (Has(in, BL) && !Has(out, BL)) a[BL] += kFold;
        if (Has(in, S) && !Has(out, S) && !Has(out, BL)) a[S] += kFold;
        if (Has(in, XL) && !Has(out, XL)) a[XL] += Has(out, BL) ? 0.5 : kFold;
        return row;
    case C:
        if (Has(in, C)) a[C] += 1;
        if (Has(out, L)) {
            if (!Has(in, C)) {
                a[L] += 0.5;
                a[R] += 0.5;
            }
        } else {
            for (uint32_t c = 0; c < in.channels; ++c)
                if (in.roles[c] != C && in.roles[c] != LFE) a[in.roles[c]] += kFold;
        }
        return row;
    case LFE:
        if (Has(in, LFE)) {
            a[LFE] += 1;
        } else if (Has(in, L)) {
            a[L] += 0.35;
            a[R] += 0.35;
        } else {
            a[C] += 0.6;
        }
        return row;
    case BL:
        if (Has(in, BL)) {
            a[BL] += 1;
            if (Has(in, S) && !Has(out, S)) a[S] += kFold;
            if (Has(in, XL) && !Has(out, XL)) a[XL] += 0.5;
        } else if (Has(in, S)) {
            a[S] += 1;
        } else if (Has(out, LFE)) {
            a[front_left] += 0.35;
            a[front_right] -= 0.35;
        } else {
            a[front_left] += 1;
        }
        return row;
    case S:
        if (Has(in, S)) {
            a[S] += 1;
            return row;
        }
        return Average(RuleRow(BL, in, out), RuleRow(BR, in, out));
    case XL:
        if (Has(in, XL)) {
            a[XL] += 1;
            return row;
        }
        return Average(RuleRow(L, in, out), RuleRow(BL, in, out));
    default:
        return row;
    }
}

struct Matrix {
    double m[kMaxMixChannels][kMaxMixChannels] = {};
};

constexpr double Abs(double v) { return v < 0 ? -v : v; }

// The rule's matrix, scaled down as a whole when a full-scale input could exceed full scale.
constexpr Matrix RuleMatrix(int i, int o) {
    Matrix x;
    const Layout& in = kLayouts[i];
    const Layout& out = kLayouts[o];
    double peak = 0;
    for (uint32_t r = 0; r < out.channels; ++r) {
        const Row row = RuleRow(out.roles[r], in, out);
        double sum = 0;
        for (uint32_t c = 0; c < in.channels; ++c) {
            x.m[r][c] = row.a[in.roles[c]];
            sum += Abs(x.m[r][c]);
        }
        if (sum > peak) peak = sum;
    }
    if (peak > 1)
        for (uint32_t r = 0; r < out.channels; ++r)
            for (uint32_t c = 0; c < in.channels; ++c) x.m[r][c] /= peak;
    return x;
}

// Matrices the filter has always used, kept as they are (2/1 to 2/2 can exceed full scale:
// the integer kernels saturate).
struct FixedMatrix {
    int in, out;
    double m[kMaxMixChannels][kMaxMixChannels];
};
constexpr FixedMatrix kFixed[] = {
    {0, 1, {{1}, {1}}},
    {1, 0, {{0.5, 0.5}}},
    {1, 10, {{0.5, 0.5}, {0.35, 0.35}}},
    {1, 6, {{1, 0}, {0, 1}, {0.5, 0.5}, {1, 0}, {0, 1}}},
    {1, 16, {{1, 0}, {0, 1}, {0.5, 0.5}, {0.35, 0.35}, {0.35, -0.35}, {-0.35, 0.35}}},
    {3, 5, {{1.2, -0.2, 0}, {-0.2, 1.2, 0}, {0, 0, 1}, {0, 0, 1}}},
    {6, 0, {{0.2, 0.2, 0.3, 0.15, 0.15}}},
    {6, 1, {{0.4, 0, 0.4, 0.2, 0}, {0, 0.4, 0.4, 0, 0.2}}},
};

struct Tables {
    Matrix matrices[kMixLayoutCount][kMixLayoutCount];
    uint8_t counts[kMixLayoutCount][kMixLayoutCount] = {};
};

constexpr Tables BuildTables() {
    Tables t;
    for (int i = 0; i < kMixLayoutCount; ++i) {
        for (int o = 0; o < kMixLayoutCount; ++o) {
            if (!IsOutputOnlyInput(o))
                t.counts[i][o] = static_cast<uint8_t>((kLayouts[i].channels << 4) | kLayouts[o].channels);
            if (PairSupported(i, o)) t.matrices[i][o] = RuleMatrix(i, o);
        }
    }
    for (const FixedMatrix& f : kFixed)
        for (int r = 0; r < kMaxMixChannels; ++r)
            for (int c = 0; c < kMaxMixChannels; ++c) t.matrices[f.in][f.out].m[r][c] = f.m[r][c];
    return t;
}

constexpr Tables kTables = BuildTables();

// Truncated toward zero, then clamped to the type's range. Every row's absolute sum is at most
// 1.4 and samples are at most 2^31, so the 64-bit conversion is always in range; clamping the
// integer compiles to conditional moves, not branches.
inline int32_t Saturate(double v, int64_t lo, int64_t hi) {
    int64_t i = static_cast<int64_t>(v);
    i = i < lo ? lo : i;
    i = i > hi ? hi : i;
    return static_cast<int32_t>(i);
}

// Per-sample reads and saturating stores, one pair per sample type. 8, 16 and 32 bits: the
// targets' own little-endian integers.
template <typename T>
struct SampleInt {
    static constexpr uint32_t kWidth = sizeof(T);
    static double Read(const uint8_t* p) {
        T s;
        std::memcpy(&s, p, sizeof s);
        return s;
    }
    static void Write(uint8_t* p, double v) {
        const T s = static_cast<T>(Saturate(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        std::memcpy(p, &s, sizeof s);
    }
};
using SampleS8 = SampleInt<int8_t>;
using SampleS16 = SampleInt<int16_t>;
using SampleS32 = SampleInt<int32_t>;
struct SampleS24 {
    static constexpr uint32_t kWidth = 3;
    static double Read(const uint8_t* p) {
        const uint32_t u = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
        return static_cast<int32_t>(u << 8) >> 8;
    }
    static void Write(uint8_t* p, double v) {
        const uint32_t u = static_cast<uint32_t>(Saturate(v, -8388608, 8388607));
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
    }
};
struct SampleF32 {
    static constexpr uint32_t kWidth = 4;
    static double Read(const uint8_t* p) {
        float s;
        std::memcpy(&s, p, sizeof s);
        return s;
    }
    static void Write(uint8_t* p, double v) {
        const float s = static_cast<float>(v);
        std::memcpy(p, &s, sizeof s);
    }
};

// Each output sample sums its inputs in channel order in f64. The sums of Rows rows (the output
// count rounded up to 2, 4 or 8; the extra rows' coefficients are zero) run side by side from the
// transposed matrix, which the compiler turns into vector code without changing any single sum;
// the channel counts are template arguments so the loops unroll.
template <class Io, uint32_t In, uint32_t Rows>
void MixFrames(const uint8_t* src, uint8_t* dst, uint32_t frames, uint32_t out, const Matrix& columns) {
    // A local copy: the byte stores below could alias the caller's matrix and force reloads.
    double k[In][Rows];
    for (uint32_t c = 0; c < In; ++c)
        for (uint32_t r = 0; r < Rows; ++r) k[c][r] = columns.m[c][r];
    for (uint32_t f = 0; f < frames; ++f) {
        double sum[Rows] = {};
        for (uint32_t c = 0; c < In; ++c) {
            const double x = Io::Read(src + c * Io::kWidth);
            for (uint32_t r = 0; r < Rows; ++r) sum[r] += x * k[c][r];
        }
        for (uint32_t r = 0; r < out; ++r) Io::Write(dst + r * Io::kWidth, sum[r]);
        src += In * Io::kWidth;
        dst += out * Io::kWidth;
    }
}

template <class Io, uint32_t In>
void MixFramesIn(const uint8_t* src, uint8_t* dst, uint32_t frames, uint32_t out, const Matrix& m) {
    if (out <= 2)
        MixFrames<Io, In, 2>(src, dst, frames, out, m);
    else if (out <= 4)
        MixFrames<Io, In, 4>(src, dst, frames, out, m);
    else
        MixFrames<Io, In, 8>(src, dst, frames, out, m);
}

template <class Io>
void MixFramesOf(const uint8_t* src, uint8_t* dst, uint32_t frames, uint32_t in, uint32_t out, const Matrix& m) {
    switch (in) {
    case 1: MixFramesIn<Io, 1>(src, dst, frames, out, m); break;
    case 2: MixFramesIn<Io, 2>(src, dst, frames, out, m); break;
    case 3: MixFramesIn<Io, 3>(src, dst, frames, out, m); break;
    case 4: MixFramesIn<Io, 4>(src, dst, frames, out, m); break;
    case 5: MixFramesIn<Io, 5>(src, dst, frames, out, m); break;
    case 6: MixFramesIn<Io, 6>(src, dst, frames, out, m); break;
    case 7: MixFramesIn<Io, 7>(src, dst, frames, out, m); break;
    default: MixFramesIn<Io, 8>(src, dst, frames, out, m); break;
    }
}

}  // namespace

uint32_t NormalizeChannelMask(uint32_t mask) { return mask & kDefinedSpeakerBits; }

uint32_t CountChannels(uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask)); }

uint32_t DefaultChannelMask(int channels) {
    static constexpr uint32_t kMasks[13] = {0,     0x4,   0x3,    0x7,    0x107,   0x37,   0x3F,
                                            0x637, 0x63F, 0x5637, 0x563F, 0x2D637, 0x2D63F};
    if (channels >= 1 && channels <= 12) return kMasks[channels];
    if (channels > 12 && channels % 2 == 0) return 0x8;
    return 0;
}

int ChannelLayoutIndex(uint32_t mask) {
    if (mask == kSecondMaskOf18) return 18;
    if (mask == 0) return -1;  // layout 17 has no mask
    for (int i = 0; i < kMixLayoutCount; ++i)
        if (kLayouts[i].mask == mask) return i;
    return -1;
}

uint32_t MixSampleWidth(int sample_type) {
    switch (sample_type) {
    case kMixSampleS8: return 1;
    case kMixSampleS24: return 3;
    case kMixSampleS32:
    case kMixSampleF32: return 4;
    default: return 2;
    }
}

ChannelMixer::ChannelMixer() : m_buffer(kInitialBufferSize) {}

bool ChannelMixer::IsMixSupported(uint32_t input_mask, uint32_t output_mask) {
    const int i = ChannelLayoutIndex(input_mask), o = ChannelLayoutIndex(output_mask);
    return i >= 0 && o >= 0 && PairSupported(i, o);
}

uint32_t ChannelMixer::MixOutputChannels(uint32_t input_mask, uint32_t output_mask) {
    const int i = ChannelLayoutIndex(input_mask), o = ChannelLayoutIndex(output_mask);
    if (i < 0 || o < 0) return 0;
    return kTables.counts[i][o] & 0xF;
}

void ChannelMixer::GetMixChannelCounts(int input_index, int output_index, uint32_t* input_channels,
                                       uint32_t* output_channels) {
    uint8_t count = 0;
    if (input_index >= 0 && input_index < kMixLayoutCount && output_index >= 0 && output_index < kMixLayoutCount)
        count = kTables.counts[input_index][output_index];
    if (input_channels) *input_channels = count >> 4;
    if (output_channels) *output_channels = count & 0xF;
}

const MixMatrix* ChannelMixer::GetMixMatrix(int input_index, int output_index) {
    if (input_index < 0 || input_index >= kMixLayoutCount || output_index < 0 || output_index >= kMixLayoutCount)
        return nullptr;
    if (!PairSupported(input_index, output_index)) return nullptr;
    return &kTables.matrices[input_index][output_index].m;
}

bool ChannelMixer::MixChannels(const void* source, uint32_t input_mask, uint32_t output_mask, uint32_t frames,
                               int sample_type) {
    const int i = ChannelLayoutIndex(input_mask), o = ChannelLayoutIndex(output_mask);
    if (i < 0 || o < 0 || !GetMixMatrix(i, o)) return false;
    uint32_t in = 0, out = 0;
    GetMixChannelCounts(i, o, &in, &out);
    const uint32_t width = MixSampleWidth(sample_type);
    const uint64_t size = static_cast<uint64_t>(frames) * out * width;
    if (size > UINT32_MAX) return false;
    if (m_buffer.size() < size) {
        try {
            std::vector<uint8_t> larger(static_cast<size_t>(size));
            m_buffer.swap(larger);
        } catch (const std::bad_alloc&) {
            m_mixed_size = 0;
            return false;
        }
    }
    m_mixed_size = static_cast<uint32_t>(size);
    if (frames == 0) return true;
    if (!source) return false;

    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = m_buffer.data();
    Matrix m;  // transposed: m.m[c][r]
    for (int r = 0; r < kMaxMixChannels; ++r)
        for (int c = 0; c < kMaxMixChannels; ++c) m.m[c][r] = kTables.matrices[i][o].m[r][c];
    switch (sample_type) {
    case kMixSampleS8: MixFramesOf<SampleS8>(src, dst, frames, in, out, m); break;
    case kMixSampleS24: MixFramesOf<SampleS24>(src, dst, frames, in, out, m); break;
    case kMixSampleS32: MixFramesOf<SampleS32>(src, dst, frames, in, out, m); break;
    case kMixSampleF32: MixFramesOf<SampleF32>(src, dst, frames, in, out, m); break;
    default: MixFramesOf<SampleS16>(src, dst, frames, in, out, m); break;
    }
    return true;
}

void ChannelMixer::CopyOut(void* destination, uint32_t byte_count) const {
    if (byte_count > m_mixed_size) byte_count = m_mixed_size;
    if (byte_count == 0 || !destination) return;
    std::memcpy(destination, m_buffer.data(), byte_count);
}

HRESULT MixAudioData(ChannelMixer& mixer, UMC::AudioData& block, uint32_t block_mask, uint32_t target) {
    if (target == 0 || target == block_mask) return S_OK;
    UMC::AudioFormatInfo& info = block.m_info;
    int type;
    if (info.streamType == UMC::LPCM_FLOAT_AUDIO) {
        type = kMixSampleF32;
    } else {
        switch (info.bitsPerSample) {
        case 8: type = kMixSampleS8; break;
        case 16: type = kMixSampleS16; break;
        case 20:
        case 24: type = kMixSampleS24; break;
        case 32: type = kMixSampleS32; break;
        default: return E_FAIL;
        }
    }
    if (info.channels == 0) return E_FAIL;
    const uint32_t in_mask = NormalizeChannelMask(block_mask), out_mask = NormalizeChannelMask(target);
    const int in_index = ChannelLayoutIndex(in_mask);
    if (in_index < 0) return E_FAIL;
    // Frames are counted by the block's channels and read by the mask's: they must agree, or
    // the mix would read past the block.
    if (info.channels != kLayouts[in_index].channels) return E_FAIL;

    const uint32_t width = MixSampleWidth(type);
    const uint64_t frames = block.GetDataSize() / (static_cast<uint64_t>(info.channels) * width);
    if (frames > UINT32_MAX) return E_FAIL;
    if (frames > 0 && !block.GetDataPointer()) return E_FAIL;
    if (!mixer.MixChannels(block.GetDataPointer(), in_mask, out_mask, static_cast<uint32_t>(frames), type))
        return E_FAIL;

    const uint32_t n = mixer.GetDataSize();
    uint8_t* buffer = block.GetBufferPointer();
    uint8_t* data = block.GetDataPointer();
    // Room counts from the data pointer, which need not be the buffer's start.
    const uint64_t room = buffer && data >= buffer ? block.GetBufferSize() - static_cast<uint64_t>(data - buffer) : 0;
    if (room < n && block.Alloc(n) != UMC::UMC_OK) return E_OUTOFMEMORY;
    if (block.GetBufferPointer()) block.SetDataSize(n);
    mixer.CopyOut(block.GetDataPointer(), n);
    info.channels = ChannelMixer::MixOutputChannels(in_mask, out_mask);
    info.channelMask = out_mask;
    return S_OK;
}

}  // namespace NAXO
