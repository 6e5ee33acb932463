// Stream-information parameters of the MPEG audio codec.
#include "umc/umc_mp3_info_params.h"

#include <cstring>
#include <new>

#include "umc/mp3dec/mp3dec.h"

namespace UMC {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// would otherwise be private to this file. Parameters keep pointers to them rather than copies, so
// they must have static lifetime.
const InfoGuid kInfoInputStreamType = {0x8B48D14A, 0x1955, 0x4CE7, {0xA4, 0xDB, 0x51, 0xB5, 0xB9, 0xA6, 0x82, 0x05}};
const InfoGuid kInfoMode = {0x776A3853, 0x7EE8, 0x42B0, {0x81, 0xDC, 0xA0, 0xE4, 0xCA, 0x2F, 0x2C, 0xDC}};
const InfoGuid kInfoChannelMode = {0x21D4FC2A, 0xEBCC, 0x4FA0, {0xB5, 0x81, 0xF9, 0x65, 0xEA, 0xFB, 0x9A, 0x52}};
const InfoGuid kInfoChannelMask = {0xAC38574D, 0x95E3, 0x4E02, {0x8B, 0x0C, 0x00, 0x09, 0x91, 0x51, 0xD5, 0x8B}};
const InfoGuid kInfoSampleRate = {0xD47E43B1, 0x955E, 0x41FA, {0xA0, 0xAF, 0xE1, 0x31, 0x7E, 0x91, 0xD3, 0x2B}};
const InfoGuid kInfoBitRate = {0xD9454ACE, 0xB851, 0x4C25, {0x93, 0x38, 0x14, 0x5E, 0x40, 0x40, 0xAF, 0xDB}};
const InfoGuid kInfoBitRateMode = {0x79040E36, 0xE423, 0x4BC9, {0xAA, 0x0C, 0x53, 0x2E, 0x83, 0xFD, 0xFD, 0x32}};
const InfoGuid kInfoFrameSize = {0xF7779DD8, 0x7BA3, 0x43B1, {0x9A, 0x55, 0xE7, 0xA4, 0xE5, 0x22, 0x58, 0xEF}};

namespace {

// A null pointer matches nothing, not even another null. Comparing raw bytes works because the
// fields, 4 + 2 + 2 + 8 = 16 bytes, leave no padding.
bool SameGuid(const InfoGuid* a, const InfoGuid* b) { return a && b && std::memcmp(a, b, sizeof(InfoGuid)) == 0; }

// Counts UTF-16 units without the terminator, so "Mode" gives 4.
int32_t Length16(const char16_t* s) {
    int32_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Typed kinds: a u32 carried under a tag.
template <uint32_t Tag>
int32_t TypedSetValue(InfoParam* p, InfoValue v, int32_t defer) {
    if (p->readOnly)
        return -1;
    p->pending = defer ? 1 : 0;
    if (v.tag != Tag)
        return -1;
    // A deferred value waits in localValue until InfoParamCommit copies it to the bound u32. An
    // immediate one goes straight to the bound u32 and leaves localValue alone.
    if (defer)
        p->localValue = v.value;
    else if (p->bound)
        *static_cast<uint32_t*>(p->bound) = v.value;
    return 0;
}
template <uint32_t Tag>
int32_t TypedGetValue(const InfoParam* p, InfoValue* out) {
    // A pending value wins over the bound one, so a caller reads back what it deferred before the
    // commit. With no bound pointer, localValue is the only source.
    uint32_t v = p->localValue;
    if (!p->pending && p->bound)
        v = *static_cast<const uint32_t*>(p->bound);
    *out = {Tag, v};
    return 0;
}
template <uint32_t Tag>
int32_t TypedGetDefault(const InfoParam* p, InfoValue* out) {
    *out = {Tag, p->defaultValue};
    return 0;
}

// The double indirection lets a list built once follow the codec's state pointer as it is set,
// replaced or cleared. The result is null when either level is null.
mp3dec::FrameDecoderState* BoundState(const InfoParam* p) {
    auto* const* state = static_cast<mp3dec::FrameDecoderState* const*>(p->bound);
    return state ? *state : nullptr;
}

// Each kind's table is its parent's with some entries replaced.
InfoParamOps MakeBaseOps() {
    // Value-initialization leaves getDefault, commit and reload null. The list operations test for
    // null to skip kinds that lack them, so a new optional entry needs the same test.
    InfoParamOps t{};
    t.getGuid = InfoParamGetGuid;
    t.getName = InfoParamGetName;
    t.setValue = InfoParamSetValueBase;
    t.getValue = InfoParamGetValueBase;
    t.isReadOnly = InfoParamIsReadOnly;
    t.isPending = InfoParamIsPending;
    return t;
}
InfoParamOps MakeTypedOps(int32_t (*set)(InfoParam*, InfoValue, int32_t), int32_t (*get)(const InfoParam*, InfoValue*),
                          int32_t (*getDefault)(const InfoParam*, InfoValue*)) {
    InfoParamOps t = MakeBaseOps();
    t.setValue = set;
    t.getValue = get;
    t.getDefault = getDefault;
    // Commit and reload are shared by the tags because they copy a plain u32 and never look at the
    // tag.
    t.commit = InfoParamCommit;
    t.reload = InfoParamReload;
    return t;
}
// The table is taken by value, so the parent's table stays as it was.
InfoParamOps WithGet(InfoParamOps t, int32_t (*get)(const InfoParam*, InfoValue*)) {
    t.getValue = get;
    return t;
}

// Initializers in one file run in definition order, so a parent table must stay above the tables
// copied from it.
const InfoParamOps kBaseOps = MakeBaseOps();
const InfoParamOps kBoundOps = kBaseOps;
const InfoParamOps kTag3Ops = MakeTypedOps(InfoParamTag3SetValue, InfoParamTag3GetValue, InfoParamTag3GetDefault);
const InfoParamOps kTag8Ops = MakeTypedOps(InfoParamTag8SetValue, InfoParamTag8GetValue, InfoParamTag8GetDefault);
const InfoParamOps kTag9Ops = MakeTypedOps(InfoParamTag9SetValue, InfoParamTag9GetValue, InfoParamTag9GetDefault);
// Only the read differs from tag 8; set, default, commit and reload are inherited.
const InfoParamOps kModeOps = WithGet(kTag8Ops, ModeParamGet);
// The three kinds copied from kBoundOps get no default, commit or reload, so the reset, commit and
// reload walks pass over them.
const InfoParamOps kChannelModeOps = WithGet(kBoundOps, ChannelModeParamGet);
const InfoParamOps kChannelMaskOps = WithGet(kBoundOps, ChannelMaskParamGet);
const InfoParamOps kFrameSizeOps = WithGet(kBoundOps, FrameSizeParamGet);

// Entries are matched to InfoParamListOps by position. The reset, commit and reload entries share
// one signature, so swapping them would still compile.
const InfoParamListOps kListOps = {
    InfoParamListResetAll, InfoParamListSetByGuid, InfoParamListGetByGuid, InfoParamListGetGuids,
    InfoParamListHasGuid,  InfoParamListFind,      InfoParamListCommitAll, InfoParamListReloadAll,
};

void TypedInit(InfoParam* p, const InfoParamOps* ops, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
               const char16_t* description, void* bound, uint32_t defaultValue) {
    InfoParamBoundInit(p, guid, name, readOnly, description, bound);
    // The kind's table must be set after InfoParamBoundInit, which clears the whole object and
    // installs the bound kind's table.
    p->ops = ops;
    p->defaultValue = p->localValue = defaultValue;
    // A read-only parameter leaves the bound u32 alone, so building a list does not overwrite
    // stream information that is already filled in.
    if (!readOnly && bound)
        *static_cast<uint32_t*>(bound) = defaultValue;
}

InfoParam* FindParam(const InfoParamList* list, const InfoGuid* guid) {
    // InfoParamListFind returns 0 even on a miss and then leaves its output alone, so this null is
    // what tells a miss from a hit.
    InfoParam* p = nullptr;
    InfoParamListFind(list, guid, &p);
    return p;
}

}  // namespace

void InfoParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly) {
    *p = InfoParam{};
    p->ops = &kBaseOps;
    // The GUID and name are kept as pointers, so both must outlive the parameter.
    p->guid = guid;
    p->name = name;
    p->readOnly = readOnly;
}

void InfoParamBoundInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                        const char16_t* description, void* bound) {
    InfoParamInit(p, guid, name, readOnly);
    // Replaces the base table that InfoParamInit has just installed; the bound pointer is borrowed
    // and is not freed with the parameter.
    p->ops = &kBoundOps;
    p->description = description;
    p->bound = bound;
}

void InfoParamTag3Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue) {
    TypedInit(p, &kTag3Ops, guid, name, readOnly, description, bound, defaultValue);
}
void InfoParamTag8Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue) {
    TypedInit(p, &kTag8Ops, guid, name, readOnly, description, bound, defaultValue);
}
void InfoParamTag9Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue) {
    TypedInit(p, &kTag9Ops, guid, name, readOnly, description, bound, defaultValue);
}
// Unlike the other computed kinds, this one is bound to a u32, since its read goes through the
// tag-8 getter.
void ModeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                   const char16_t* description, void* bound, uint32_t defaultValue) {
    TypedInit(p, &kModeOps, guid, name, readOnly, description, bound, defaultValue);
}
// Here bound must be the address of the codec's state pointer, because BoundState casts it to a
// pointer to a pointer. A plain u32 address would be misread as one.
void ChannelModeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                          const char16_t* description, void* bound) {
    InfoParamBoundInit(p, guid, name, readOnly, description, bound);
    p->ops = &kChannelModeOps;
}
void ChannelMaskParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                          const char16_t* description, void* bound) {
    InfoParamBoundInit(p, guid, name, readOnly, description, bound);
    p->ops = &kChannelMaskOps;
}
void FrameSizeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                        const char16_t* description, void* bound) {
    InfoParamBoundInit(p, guid, name, readOnly, description, bound);
    p->ops = &kFrameSizeOps;
}

// Base kind: no value of its own.
int32_t InfoParamSetValueBase(InfoParam* p, InfoValue, int32_t defer) {
    if (p->readOnly)
        return -1;
    p->pending = defer ? 1 : 0;
    return 0;
}
// Fails without writing the output. The bound kind inherits this, so its values become readable
// only where a derived table replaces getValue.
int32_t InfoParamGetValueBase(const InfoParam*, InfoValue*) { return -1; }

// These wrappers give each tag's template instances plain names that the header can declare.
int32_t InfoParamTag3SetValue(InfoParam* p, InfoValue v, int32_t defer) { return TypedSetValue<3>(p, v, defer); }
int32_t InfoParamTag3GetValue(const InfoParam* p, InfoValue* out) { return TypedGetValue<3>(p, out); }
int32_t InfoParamTag3GetDefault(const InfoParam* p, InfoValue* out) { return TypedGetDefault<3>(p, out); }
int32_t InfoParamTag8SetValue(InfoParam* p, InfoValue v, int32_t defer) { return TypedSetValue<8>(p, v, defer); }
int32_t InfoParamTag8GetValue(const InfoParam* p, InfoValue* out) { return TypedGetValue<8>(p, out); }
int32_t InfoParamTag8GetDefault(const InfoParam* p, InfoValue* out) { return TypedGetDefault<8>(p, out); }
int32_t InfoParamTag9SetValue(InfoParam* p, InfoValue v, int32_t defer) { return TypedSetValue<9>(p, v, defer); }
int32_t InfoParamTag9GetValue(const InfoParam* p, InfoValue* out) { return TypedGetValue<9>(p, out); }
int32_t InfoParamTag9GetDefault(const InfoParam* p, InfoValue* out) { return TypedGetDefault<9>(p, out); }

int32_t ModeParamGet(const InfoParam* p, InfoValue* out) {
    InfoParamTag8GetValue(p, out);
    // The tag stays 8 and only the value is masked: a stream type of 0x240 reads as 0x40, and
    // 0x110 as 0x10.
    out->value &= 0x70;
    return 0;
}
int32_t ChannelModeParamGet(const InfoParam* p, InfoValue* out) {
    int32_t channels, layout, mode;
    // On failure the output is left as it was, so the caller must check the result before using
    // the value.
    if (mp3dec::GetChannelLayout(BoundState(p), &channels, &layout, &mode) != 0)
        return -1;
    out->value = static_cast<uint32_t>(mode);
    return 0;
}
int32_t ChannelMaskParamGet(const InfoParam* p, InfoValue* out) {
    const mp3dec::FrameDecoderState* s = BoundState(p);
    // The null test must come first, because locked is read through the same pointer.
    if (!s || !s->locked)
        return -1;
    int32_t channels, layout, mode;
    mp3dec::GetChannelLayout(s, &channels, &layout, &mode);
    out->value = mp3dec::LayoutSpeakerMask(layout);
    return 0;
}
int32_t FrameSizeParamGet(const InfoParam* p, InfoValue* out) {
    int32_t samples = 0;
    // The output is written only after the sample count was obtained, so a failure leaves the
    // caller's value intact.
    if (mp3dec::GetFrameSamples(BoundState(p), &samples) != 0)
        return -1;
    *out = {3, static_cast<uint32_t>(samples)};
    return 0;
}

int32_t InfoParamGetGuid(const InfoParam* p, InfoGuid* out) {
    std::memcpy(out, p->guid, sizeof(InfoGuid));
    return 0;
}

// Meant for two calls: with a null buffer it returns the length, then with a buffer it copies and
// returns 0. "Frame size" gives 10, so the buffer needs 11 units, or 22 bytes.
int32_t InfoParamGetName(const InfoParam* p, char16_t* out) {
    if (!p->name)
        return -1;
    const int32_t n = Length16(p->name);
    if (!out)
        return n;
    std::memcpy(out, p->name, (n + 1) * sizeof(char16_t));
    return 0;
}

// Here 0 means yes and -1 means no, as in the next function and InfoParamListHasGuid, so the
// result must be compared with 0 and not used as a boolean.
int32_t InfoParamIsReadOnly(const InfoParam* p) { return p->readOnly ? 0 : -1; }
int32_t InfoParamIsPending(const InfoParam* p) { return p->pending ? 0 : -1; }

// Publishes a deferred value, or returns -1 when none is waiting. Without a bound pointer only the
// flag is cleared, and the value stays readable in localValue.
int32_t InfoParamCommit(InfoParam* p) {
    if (!p->pending)
        return -1;
    if (p->bound)
        *static_cast<uint32_t*>(p->bound) = p->localValue;
    p->pending = 0;
    return 0;
}

int32_t InfoParamReload(InfoParam* p) {
    if (!p->pending)
        return -1;
    // Copies in the opposite direction to InfoParamCommit: the deferred value is dropped in favour
    // of the bound one.
    if (p->bound)
        p->localValue = *static_cast<const uint32_t*>(p->bound);
    return 0;
}

// The first match ends the search. On a miss the output is not written and the result is still 0,
// so callers must set the output to null beforehand.
int32_t InfoParamListFind(const InfoParamList* list, const InfoGuid* guid, InfoParam** out) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (SameGuid(list->params[i]->guid, guid)) {
            *out = list->params[i];
            break;
        }
    }
    return 0;
}

// Returns -1 both for an unknown GUID and for a kind that cannot supply its value yet, such as the
// channel mask before the stream is locked.
int32_t InfoParamListGetByGuid(const InfoParamList* list, const InfoGuid* guid, InfoValue* value) {
    const InfoParam* p = FindParam(list, guid);
    return p ? p->ops->getValue(p, value) : -1;
}

int32_t InfoParamListSetByGuid(InfoParamList* list, const InfoGuid* guid, InfoValue value) {
    InfoParam* p = FindParam(list, guid);
    // A defer of 0 writes at once, without a commit. The parameters made by BuildInfoParamList are
    // read-only and refuse it with -1.
    return p ? p->ops->setValue(p, value, 0) : -1;
}

int32_t InfoParamListHasGuid(const InfoParamList* list, const InfoGuid* guid) {
    return FindParam(list, guid) ? 0 : -1;
}

int32_t InfoParamListGetGuids(const InfoParamList* list, int32_t* count, InfoGuid* guids) {
    *count = list->count;
    // With a null array only the count is returned, so a caller can size the array first: eight
    // GUIDs take 128 bytes.
    if (guids)
        for (int32_t i = 0; i < list->count; ++i)
            std::memcpy(&guids[i], list->params[i]->guid, sizeof(InfoGuid));
    return 0;
}

int32_t InfoParamListResetAll(InfoParamList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        InfoParam* p = list->params[i];
        InfoValue v{};
        // Kinds without a default are skipped. The result of setValue is ignored, so a read-only
        // parameter keeps its value and the walk goes on.
        if (p->ops->getDefault && p->ops->getDefault(p, &v) == 0)
            p->ops->setValue(p, v, 0);
    }
    return 0;
}

namespace {
int32_t ForEachStopping(InfoParamList* list, bool commit) {
    for (int32_t i = 0; i < list->count; ++i) {
        InfoParam* p = list->params[i];
        int32_t (*op)(InfoParam*) = commit ? p->ops->commit : p->ops->reload;
        if (!op)
            continue;  // the computed kinds hold nothing to commit or reload
        // A nonzero result ends the walk, including the -1 of a parameter with nothing pending.
        // Earlier parameters keep their change and later ones are not visited.
        const int32_t r = op(p);
        if (r != 0)
            return r;
    }
    return 0;
}
}  // namespace

int32_t InfoParamListCommitAll(InfoParamList* list) { return ForEachStopping(list, true); }
int32_t InfoParamListReloadAll(InfoParamList* list) { return ForEachStopping(list, false); }

// The parameters store the addresses of fields in info and of the state pointer itself, so both
// must outlive the list and stay in place.
int32_t BuildInfoParamList(InfoParamList* list, StreamInformation* info, mp3dec::FrameDecoderState* const* state) {
    list->ops = &kListOps;
    list->count = 0;
    list->params = new (std::nothrow) InfoParam*[8];
    if (!list->params)
        return -1;
    // Starts as all nulls so that the cleanup below can delete all eight entries: if the fourth
    // allocation fails, three objects are freed and the other deletes do nothing.
    InfoParam* p[8] = {};
    for (InfoParam*& q : p) {
        q = new (std::nothrow) InfoParam{};
        if (!q) {
            for (InfoParam* r : p)
                delete r;
            delete[] list->params;
            list->params = nullptr;
            return -1;
        }
    }
    // The cast only fits the pointer into the untyped bound field; the computed kinds read through
    // it and never write.
    void* st = const_cast<mp3dec::FrameDecoderState**>(state);
    InfoParamTag8Init(p[0], &kInfoInputStreamType, u"InputStreamType", 1, u"Input stream type", &info->inputStreamType,
                      0);
    // Shares the stream type field with the first parameter and exposes only its masked bits.
    ModeParamInit(p[1], &kInfoMode, u"Mode", 1, u"Mode", &info->inputStreamType, 0);
    ChannelModeParamInit(p[2], &kInfoChannelMode, u"ChannelMode", 1, nullptr, st);
    ChannelMaskParamInit(p[3], &kInfoChannelMask, u"ChannelMask", 1, nullptr, st);
    InfoParamTag3Init(p[4], &kInfoSampleRate, u"SampleRate", 1, u"Sample rate (Hz)", &info->inputSampleRate, 0);
    InfoParamTag3Init(p[5], &kInfoBitRate, u"BitRate", 1, u"Bit rate (bps)", &info->inputBitRate, 0);
    InfoParamTag3Init(p[6], &kInfoBitRateMode, u"BitRateMode", 1, u"Bit rate mode", &info->inputBitRateMode, 0);
    FrameSizeParamInit(p[7], &kInfoFrameSize, u"Frame size", 1, nullptr, st);
    for (int32_t i = 0; i < 8; ++i)
        list->params[i] = p[i];
    // The count is raised only once all eight entries are filled, so a failed build leaves it at
    // 0.
    list->count = 8;
    return 0;
}

void FreeInfoParamList(InfoParamList* list) {
    if (!list)
        return;
    // The parameters go first, since the array holds the only pointers to them. Clearing the array
    // pointer and count afterwards means a repeated call finds nothing to delete.
    for (int32_t i = 0; i < list->count; ++i)
        delete list->params[i];
    delete[] list->params;
    list->params = nullptr;
    list->count = 0;
}

}  // namespace UMC
