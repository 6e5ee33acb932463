// Stream-information parameters of the MPEG audio codec: eight read-only values addressed by GUID.
// C-style objects: each starts with a pointer to its kind's operation table.
#pragma once

#include <cstdint>

namespace mp3dec {
struct FrameDecoderState;
}

namespace UMC {

// Same layout as the platform's GUID.
struct InfoGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct InfoValue {
    uint32_t tag;
    uint32_t value;
};

struct InfoParam;

struct InfoParamOps {
    int32_t (*getGuid)(const InfoParam*, InfoGuid*);
    int32_t (*getName)(const InfoParam*, char16_t*);
    int32_t (*setValue)(InfoParam*, InfoValue, int32_t defer);
    int32_t (*getValue)(const InfoParam*, InfoValue*);
    int32_t (*isReadOnly)(const InfoParam*);
    int32_t (*getDefault)(const InfoParam*, InfoValue*);
    void* unused[4];
    int32_t (*isPending)(const InfoParam*);
    int32_t (*commit)(InfoParam*);
    int32_t (*reload)(InfoParam*);
};

struct InfoParam {
    const InfoParamOps* ops;
    const InfoGuid* guid;
    const char16_t* name;
    uint32_t readOnly;
    uint32_t pending;
    // A u32 of the codec's stream information; for the computed kinds, the codec's state pointer
    // (which its Close clears, so the values are never read from a freed state).
    void* bound;
    const char16_t* description;
    uint32_t defaultValue;
    uint32_t localValue;
};

struct InfoParamListOps;

struct InfoParamList {
    const InfoParamListOps* ops;
    int32_t count;
    InfoParam** params;
};

struct InfoParamListOps {
    int32_t (*resetAll)(InfoParamList*);
    int32_t (*setByGuid)(InfoParamList*, const InfoGuid*, InfoValue);
    int32_t (*getByGuid)(const InfoParamList*, const InfoGuid*, InfoValue*);
    int32_t (*getGuids)(const InfoParamList*, int32_t* count, InfoGuid* guids);
    int32_t (*hasGuid)(const InfoParamList*, const InfoGuid*);
    int32_t (*find)(const InfoParamList*, const InfoGuid*, InfoParam**);
    int32_t (*commitAll)(InfoParamList*);
    int32_t (*reloadAll)(InfoParamList*);
};

// The GUIDs of the decoder's list, in list order.
extern const InfoGuid kInfoInputStreamType;
extern const InfoGuid kInfoMode;
extern const InfoGuid kInfoChannelMode;
extern const InfoGuid kInfoChannelMask;
extern const InfoGuid kInfoSampleRate;
extern const InfoGuid kInfoBitRate;
extern const InfoGuid kInfoBitRateMode;
extern const InfoGuid kInfoFrameSize;

// Constructors: each sets the kind's operation table (its parent's with some entries replaced).
// The base kind clears pending and has no value; the bound kind adds a description and the bound
// pointer; the typed kinds (values under tag 3, 8 or 9) add a default, which also becomes the local
// value and, for a writable parameter with a bound pointer, the bound u32. The computed kinds
// (mode: tag 8; channel mode, channel mask and frame size: bound) read `bound` as a pointer to the
// codec's state pointer.
void InfoParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly);
void InfoParamBoundInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                        const char16_t* description, void* bound);
void InfoParamTag3Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue);
void InfoParamTag8Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue);
void InfoParamTag9Init(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                       const char16_t* description, void* bound, uint32_t defaultValue);
void ModeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                   const char16_t* description, void* bound, uint32_t defaultValue);
void ChannelModeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                          const char16_t* description, void* bound);
void ChannelMaskParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                          const char16_t* description, void* bound);
void FrameSizeParamInit(InfoParam* p, const InfoGuid* guid, const char16_t* name, uint32_t readOnly,
                        const char16_t* description, void* bound);

// Parameter operations.
int32_t InfoParamGetGuid(const InfoParam* p, InfoGuid* out);
int32_t InfoParamGetName(const InfoParam* p, char16_t* out);
int32_t InfoParamIsReadOnly(const InfoParam* p);
int32_t InfoParamIsPending(const InfoParam* p);
int32_t InfoParamCommit(InfoParam* p);
int32_t InfoParamReload(InfoParam* p);
int32_t InfoParamSetValueBase(InfoParam* p, InfoValue v, int32_t defer);
int32_t InfoParamGetValueBase(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag3SetValue(InfoParam* p, InfoValue v, int32_t defer);
int32_t InfoParamTag3GetValue(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag3GetDefault(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag8SetValue(InfoParam* p, InfoValue v, int32_t defer);
int32_t InfoParamTag8GetValue(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag8GetDefault(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag9SetValue(InfoParam* p, InfoValue v, int32_t defer);
int32_t InfoParamTag9GetValue(const InfoParam* p, InfoValue* out);
int32_t InfoParamTag9GetDefault(const InfoParam* p, InfoValue* out);
// The computed get-value operations. Mode: the tag-8 value ANDed with 0x70. Channel mode and
// channel mask store only the value (the mode word; the speaker mask, once the stream is locked)
// and leave the tag as the caller set it; frame size stores {3, samples per channel}.
int32_t ModeParamGet(const InfoParam* p, InfoValue* out);
int32_t ChannelModeParamGet(const InfoParam* p, InfoValue* out);
int32_t ChannelMaskParamGet(const InfoParam* p, InfoValue* out);
int32_t FrameSizeParamGet(const InfoParam* p, InfoValue* out);

// List operations.
int32_t InfoParamListResetAll(InfoParamList* list);
int32_t InfoParamListSetByGuid(InfoParamList* list, const InfoGuid* guid, InfoValue value);
int32_t InfoParamListGetByGuid(const InfoParamList* list, const InfoGuid* guid, InfoValue* value);
int32_t InfoParamListGetGuids(const InfoParamList* list, int32_t* count, InfoGuid* guids);
int32_t InfoParamListHasGuid(const InfoParamList* list, const InfoGuid* guid);
int32_t InfoParamListFind(const InfoParamList* list, const InfoGuid* guid, InfoParam** out);
int32_t InfoParamListCommitAll(InfoParamList* list);
int32_t InfoParamListReloadAll(InfoParamList* list);

// The codec's stream information record, which the bound parameters read.
struct StreamInformation {
    uint32_t valid;
    uint32_t suggestedInputSize;
    uint32_t suggestedOutputSize;
    uint32_t inputChannels;
    uint32_t inputSampleRate;
    uint32_t inputBitRate;
    uint32_t inputBitRateMode;
    uint32_t inputBitsPerSample;
    uint32_t inputStreamType;
    uint32_t inputLayout;
    uint32_t outputChannels;
    uint32_t outputSampleRate;
    uint32_t outputBitRate;
    uint32_t outputBitsPerSample;
    uint32_t framesDecoded;
};

// Builds the eight parameters over the stream information and the codec's state pointer.
// Returns 0, or -1 when memory runs out (the list is then empty).
int32_t BuildInfoParamList(InfoParamList* list, StreamInformation* info, mp3dec::FrameDecoderState* const* state);
// Deletes the parameters and their array; the list object itself belongs to the caller.
void FreeInfoParamList(InfoParamList* list);

}  // namespace UMC
