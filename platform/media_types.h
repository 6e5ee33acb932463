// The DirectShow media-type record, the wave format blocks and their GUIDs: the SDK's in the
// Windows build (link strmiids, ksguid and ole32), our stand-ins of the same layout natively.
// The assertions below hold in both trees, so a field read at an offset means the same in both.
#pragma once

#include <cstddef>

#if defined(_WIN32)

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
// uuids.h leaves no OUR_GUID_ENTRY behind for ksuuids.h (the MPEG-2 and DVD subtypes).
#ifndef OUR_GUID_ENTRY
#define OUR_GUID_ENTRY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);
#include <ksuuids.h>
#undef OUR_GUID_ENTRY
#else
#include <ksuuids.h>
#endif

// ksmedia.h cannot join strmif.h (both define the same records); its two sub-format GUIDs come
// from libksguid.
#ifndef KSDATAFORMAT_SUBTYPE_PCM
extern "C" const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern "C" const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
#endif

#else

#include "platform/native/media_types.h"

#endif

static_assert(sizeof(GUID) == 16);
static_assert(sizeof(HRESULT) == 4);

static_assert(sizeof(AM_MEDIA_TYPE) == 88 && alignof(AM_MEDIA_TYPE) == 8);
static_assert(offsetof(AM_MEDIA_TYPE, majortype) == 0);
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16);
static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32);
static_assert(offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36);
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64);
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == 72);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

static_assert(sizeof(WAVEFORMATEX) == 18 && alignof(WAVEFORMATEX) == 1);
static_assert(offsetof(WAVEFORMATEX, wFormatTag) == 0);
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40 && alignof(WAVEFORMATEXTENSIBLE) == 1);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

static_assert(sizeof(MPEG1WAVEFORMAT) == 40 && alignof(MPEG1WAVEFORMAT) == 1);
static_assert(offsetof(MPEG1WAVEFORMAT, fwHeadLayer) == 18);
static_assert(offsetof(MPEG1WAVEFORMAT, dwHeadBitrate) == 20);
static_assert(offsetof(MPEG1WAVEFORMAT, fwHeadMode) == 24);
static_assert(offsetof(MPEG1WAVEFORMAT, fwHeadModeExt) == 26);
static_assert(offsetof(MPEG1WAVEFORMAT, wHeadEmphasis) == 28);
static_assert(offsetof(MPEG1WAVEFORMAT, fwHeadFlags) == 30);
static_assert(offsetof(MPEG1WAVEFORMAT, dwPTSLow) == 32);
static_assert(offsetof(MPEG1WAVEFORMAT, dwPTSHigh) == 36);

static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30 && alignof(MPEGLAYER3WAVEFORMAT) == 1);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, wID) == 18);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags) == 20);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize) == 24);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, nFramesPerBlock) == 26);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay) == 28);
