// A decoder filter under test in Wine's filter graph: our push source -> the filter -> (our
// recording sink | Wine's Sample Grabber -> Null Renderer), and the media types a splitter offers
// for MPEG audio.
#pragma once

#include <windows.h>

#include <streams.h>

#include <mmreg.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/dshow/graph_util.h"
#include "support/dshow/push_source.h"
#include "support/dshow/recording_sink.h"

namespace dshowtest {

inline CMediaType AudioType(const GUID& subtype, const void* format, ULONG length) {
  CMediaType t(&MEDIATYPE_Audio);
  t.SetSubtype(&subtype);
  t.SetFormatType(&FORMAT_WaveFormatEx);
  t.SetFormat(static_cast<const BYTE*>(format), length);
  return t;
}

// Layer III as the 0x55 subtype with an MPEGLAYER3WAVEFORMAT, Layers I and II as the MPEG-1
// audio payload with an MPEG1WAVEFORMAT.
inline CMediaType MpegType(int layer, uint32_t rate, uint16_t channels) {
  if (layer == 3) {
    MPEGLAYER3WAVEFORMAT m{};
    m.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    m.wfx.nChannels = channels;
    m.wfx.nSamplesPerSec = rate;
    m.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    m.wID = MPEGLAYER3_ID_MPEG;
    const GUID mp3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return AudioType(mp3, &m, sizeof m);
  }
  MPEG1WAVEFORMAT m{};
  m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  m.wfx.nChannels = channels;
  m.wfx.nSamplesPerSec = rate;
  m.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  m.fwHeadLayer = layer == 1 ? ACM_MPEG_LAYER1 : ACM_MPEG_LAYER2;
  m.fwHeadFlags = rate >= 32000 ? ACM_MPEG_ID_MPEG1 : 0;
  return AudioType(MEDIASUBTYPE_MPEG1AudioPayload, &m, sizeof m);
}

struct DecoderChain {
  Graph g;
  PushSource* source = nullptr;
  IBaseFilter* filter = nullptr;  // the decoder, referenced
  RecordingSink* sink = nullptr;
  IBaseFilter* grabber = nullptr;
  IBaseFilter* null = nullptr;
  ISampleGrabber* sg = nullptr;
  GrabberRecorder recorder;

  // The source plays the data by the script (or in samples of the given sizes, untimed).
  HRESULT Build(IBaseFilter* decoder, const CMediaType& type, std::vector<uint8_t> data,
                const std::vector<SourceStep>* steps, const std::vector<size_t>& sizes, bool winePeers,
                bool connectOutput = true) {
    filter = decoder;
    if (!filter) return E_POINTER;
    filter->AddRef();
    HRESULT hr = g.Create();
    if (FAILED(hr)) return hr;
    source = PushSource::Create(type);
    source->SetBufferSize(0x40000);
    source->SetData(std::move(data));
    if (steps)
      source->SetScript(*steps);
    else
      source->ScriptWholeData(sizes, 0);
    if (FAILED(hr = g.Add(source, L"source")) || FAILED(hr = g.Add(filter, L"decoder"))) return hr;
    if (FAILED(hr = g.Connect(source, filter))) return hr;
    if (!connectOutput) return S_OK;
    if (winePeers) {
      grabber = CreateFilter(CLSID_SampleGrabber, &hr);
      if (!grabber) return hr;
      null = CreateFilter(CLSID_NullRenderer, &hr);
      if (!null) return hr;
      if (FAILED(hr = g.Add(grabber, L"grabber")) || FAILED(hr = g.Add(null, L"null"))) return hr;
      if (FAILED(hr = g.Connect(filter, grabber)) || FAILED(hr = g.Connect(grabber, null))) return hr;
      if (FAILED(hr = grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg)))) return hr;
      return sg->SetCallback(&recorder, 0);
    }
    sink = RecordingSink::Create();
    if (FAILED(hr = g.Add(sink, L"sink"))) return hr;
    return g.Connect(filter, sink);
  }
  std::vector<uint8_t> Received() { return sink ? sink->AllBytes() : recorder.Bytes(); }
  // Runs until the script has ended. Our sink is waited on for its end of stream: it sends no
  // EC_COMPLETE for one that arrived while the graph was still pausing (a short script can).
  bool RunToEnd(DWORD milliseconds) {
    if (!sink) return g.RunToCompletion(milliseconds) == EC_COMPLETE;
    DrainEvents(g.events);
    return SUCCEEDED(g.control->Run()) && sink->WaitForEndOfStream(milliseconds) &&
           source->WaitForStepsDone(milliseconds);
  }
  // The decoder's output connection type (empty when unconnected).
  CMediaType OutputType() {
    CMediaType t;
    if (IPin* out = FindPin(filter, PINDIR_OUTPUT)) {
      AM_MEDIA_TYPE mt{};
      if (out->ConnectionMediaType(&mt) == S_OK) {
        t = mt;
        FreeMediaType(mt);
      }
      out->Release();
    }
    return t;
  }
  ~DecoderChain() {
    g.Stop();
    if (sg) {
      sg->SetCallback(nullptr, 0);
      sg->Release();
    }
    if (grabber) grabber->Release();
    if (null) null->Release();
    if (sink) sink->Release();
    if (filter) filter->Release();
    if (source) source->Release();
  }
};

}  // namespace dshowtest
