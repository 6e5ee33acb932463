// Filters of our layer in Wine's filter graph manager: source -> pass-through -> Wine's Sample
// Grabber -> Null Renderer (clock removed) and the same with our recording sink, run to
// EC_COMPLETE with every byte accounted for; stop and run again; a flush in the middle; stopping
// while the source thread streams.
#include "dshow_fixture.h"

namespace dshowtest {
namespace {

const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new WatchdogEnvironment(200));

class GraphRun : public ComTest {};

// source -> pass-through -> (Sample Grabber -> Null Renderer | recording sink)
struct Chain {
  Graph g;
  PushSource* source = nullptr;
  PassThrough pt;
  IBaseFilter* grabber = nullptr;
  IBaseFilter* null = nullptr;
  RecordingSink* sink = nullptr;
  ISampleGrabber* sg = nullptr;
  GrabberRecorder recorder;

  // Data and script go in before connecting: the source sizes its buffers from them.
  HRESULT Build(const std::vector<uint8_t>& data, const std::vector<SourceStep>* steps,
                const std::vector<size_t>& sizes, bool winePeers) {
    HRESULT hr = g.Create();
    if (FAILED(hr)) return hr;
    source = PushSource::Create(PcmType(48000, 2, 16));
    source->SetData(data);
    if (steps)
      source->SetScript(*steps);
    else
      source->ScriptWholeData(sizes, 192000);
    if (FAILED(hr = g.Add(source, L"source")) || FAILED(hr = g.Add(pt.filter, L"pass"))) return hr;
    if (FAILED(hr = g.Connect(source, pt.filter))) return hr;
    if (winePeers) {
      grabber = CreateFilter(CLSID_SampleGrabber, &hr);
      if (!grabber) return hr;
      null = CreateFilter(CLSID_NullRenderer, &hr);
      if (!null) return hr;
      if (FAILED(hr = g.Add(grabber, L"grabber")) || FAILED(hr = g.Add(null, L"null"))) return hr;
      if (FAILED(hr = g.Connect(pt.filter, grabber)) || FAILED(hr = g.Connect(grabber, null))) return hr;
      if (FAILED(hr = grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg)))) return hr;
      return sg->SetCallback(&recorder, 0);
    }
    sink = RecordingSink::Create();
    if (FAILED(hr = g.Add(sink, L"sink"))) return hr;
    return g.Connect(pt.filter, sink);
  }
  std::vector<uint8_t> Received() { return sink ? sink->AllBytes() : recorder.Bytes(); }
  void ClearReceived() {
    if (sink) sink->Clear();
    recorder.Clear();
  }
  ~Chain() {
    g.Stop();
    if (sg) {
      sg->SetCallback(nullptr, 0);
      sg->Release();
    }
    if (grabber) grabber->Release();
    if (null) null->Release();
    if (sink) sink->Release();
    if (source) source->Release();
  }
};

TEST_F(GraphRun, EveryByteReachesTheEndInOrderWithTimesAndFlags) {
  // Sizes from one byte to more than one output buffer (the pass-through splits those).
  const std::vector<uint8_t> data = PatternBytes(400000);
  const std::vector<size_t> sizes = {1, 4095, 777, 65536, 100000, 3, 16384};
  for (bool winePeers : {true, false}) {
    SCOPED_TRACE(winePeers ? "Wine's Sample Grabber and Null Renderer" : "our recording sink");
    Chain c;
    ASSERT_EQ(c.Build(data, nullptr, sizes, winePeers), S_OK);
    EXPECT_EQ(c.g.RunToCompletion(30000), EC_COMPLETE);
    EXPECT_EQ(c.g.Stop(), S_OK);
    EXPECT_EQ(c.Received(), data);
    for (HRESULT hr : c.source->DeliverResults()) EXPECT_EQ(hr, S_OK);
    if (!winePeers) {
      // The first output sample of each input sample carries its times and flags.
      const auto samples = c.sink->Samples();
      ASSERT_FALSE(samples.empty());
      EXPECT_EQ(samples[0].timeResult, S_OK);
      EXPECT_EQ(samples[0].start, 0);
      EXPECT_TRUE(samples[0].discontinuity);
      EXPECT_TRUE(samples[0].syncPoint);
      EXPECT_EQ(samples[1].start, 1 * 10000000LL / 192000);
      EXPECT_EQ(c.sink->EndOfStreams(), 1);
    }
  }
}

TEST_F(GraphRun, StopAndRunAgain) {
  const std::vector<uint8_t> data = PatternBytes(120000, 7);
  for (bool winePeers : {true, false}) {
    SCOPED_TRACE(winePeers ? "Wine's peers" : "our sink");
    Chain c;
    ASSERT_EQ(c.Build(data, nullptr, {3000}, winePeers), S_OK);
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      c.ClearReceived();
      EXPECT_EQ(c.g.RunToCompletion(30000), EC_COMPLETE);
      EXPECT_EQ(c.g.Stop(), S_OK);
      EXPECT_EQ(c.Received(), data);
    }
  }
}

TEST_F(GraphRun, FlushInTheMiddle) {
  const std::vector<uint8_t> data = PatternBytes(64000, 3);
  std::vector<SourceStep> steps;
  auto sample = [&](size_t offset, size_t length) {
    SourceStep s;
    s.offset = offset;
    s.length = length;
    s.hasTime = true;
    s.start = static_cast<REFERENCE_TIME>(offset) * 10000000 / 192000;
    s.stop = static_cast<REFERENCE_TIME>(offset + length) * 10000000 / 192000;
    steps.push_back(s);
  };
  for (size_t at = 0; at < 32000; at += 8000) sample(at, 8000);
  SourceStep flush;
  flush.kind = SourceStep::kFlush;
  steps.push_back(flush);
  SourceStep segment;
  segment.kind = SourceStep::kNewSegment;
  segment.start = 5000000;
  segment.stop = 10000000;
  steps.push_back(segment);
  for (size_t at = 32000; at < 64000; at += 8000) sample(at, 8000);
  SourceStep end;
  end.kind = SourceStep::kEndOfStream;
  steps.push_back(end);

  for (bool winePeers : {true, false}) {
    SCOPED_TRACE(winePeers ? "Wine's peers" : "our sink");
    Chain c;
    ASSERT_EQ(c.Build(data, &steps, {}, winePeers), S_OK);
    EXPECT_EQ(c.g.RunToCompletion(30000), EC_COMPLETE);
    EXPECT_EQ(c.g.Stop(), S_OK);
    // What was delivered before the flush had already been taken; everything after it follows.
    EXPECT_EQ(c.Received(), data);
    for (HRESULT hr : c.source->DeliverResults()) EXPECT_EQ(hr, S_OK);
    if (!winePeers) {
      EXPECT_EQ(c.sink->BeginFlushes(), 1);
      EXPECT_EQ(c.sink->EndFlushes(), 1);
      const auto segments = c.sink->Segments();
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_EQ(segments[0][0], 5000000);
      EXPECT_EQ(segments[0][1], 10000000);
      EXPECT_EQ(c.sink->EndOfStreams(), 1);
    }
  }
}

// The application thread stops the graph while the source thread is inside the pass-through;
// stopped, the pins reconnect, and a last run still delivers everything.
TEST_F(GraphRun, StopWhileStreaming) {
  const std::vector<uint8_t> data = PatternBytes(1 << 21, 11);
  Chain c;
  ASSERT_EQ(c.Build(data, nullptr, {512}, true), S_OK);
  IPin* grabberIn = FindPin(c.grabber, PINDIR_INPUT);
  ASSERT_NE(grabberIn, nullptr);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(SUCCEEDED(c.g.control->Run()));
    Sleep(static_cast<DWORD>(round % 5));
    ASSERT_EQ(c.g.Stop(), S_OK);
    FILTER_STATE state;
    EXPECT_EQ(c.pt.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(c.pt.OutPin()->Disconnect(), S_OK);
    EXPECT_EQ(grabberIn->Disconnect(), S_OK);
    EXPECT_EQ(c.g.graph->ConnectDirect(c.pt.OutPin(), grabberIn, nullptr), S_OK);
  }
  grabberIn->Release();
  c.ClearReceived();
  EXPECT_EQ(c.g.RunToCompletion(60000), EC_COMPLETE);
  EXPECT_EQ(c.g.Stop(), S_OK);
  EXPECT_EQ(c.Received(), data);
}


// A flush from the application thread while the streaming thread is held in a Receive downstream
// (Wine's Null Renderer holds samples while paused): the flush does not wait for that Receive, it
// releases it; after the flush the stream goes on and the graph runs to its end.
TEST_F(GraphRun, FlushReleasesAReceiveHeldDownstream) {
  const std::vector<uint8_t> data = PatternBytes(40000, 13);
  std::vector<SourceStep> steps;
  for (size_t at = 0; at < data.size(); at += 4000) {
    SourceStep s;
    s.offset = at;
    s.length = 4000;
    steps.push_back(s);
    if (at == 0) {
      SourceStep gate;
      gate.kind = SourceStep::kGate;  // the flush ends before the stream goes on
      steps.push_back(gate);
    }
  }
  SourceStep end;
  end.kind = SourceStep::kEndOfStream;
  steps.push_back(end);

  Chain c;
  ASSERT_EQ(c.Build(data, &steps, {}, true), S_OK);
  DrainEvents(c.g.events);
  ASSERT_TRUE(SUCCEEDED(c.g.control->Pause()));
  // The grabber has seen the first sample, and the renderer holds it.
  for (int i = 0; i < 500 && c.recorder.SampleCount() == 0; ++i) Sleep(10);
  ASSERT_GE(c.recorder.SampleCount(), 1u);
  Sleep(100);
  EXPECT_TRUE(c.source->DeliverResults().empty());  // its first Deliver has not returned
  const DWORD before = GetTickCount();
  EXPECT_EQ(c.pt.InPin()->BeginFlush(), S_OK);
  EXPECT_TRUE(c.source->WaitForGateReached(5000));  // released
  EXPECT_EQ(c.source->DeliverResults().size(), 1u);
  EXPECT_EQ(c.pt.InPin()->EndFlush(), S_OK);
  EXPECT_LT(GetTickCount() - before, 5000u);
  c.source->OpenGate();
  ASSERT_TRUE(SUCCEEDED(c.g.control->Run()));
  EXPECT_EQ(WaitForEvent(c.g.events, EC_COMPLETE, 30000), EC_COMPLETE);
  EXPECT_EQ(c.g.Stop(), S_OK);
  // The held sample had passed the grabber already; every later one follows it.
  EXPECT_EQ(c.Received(), data);
}


// A type attached to a sample travels with it through the pass-through to Wine's Sample Grabber.
TEST_F(GraphRun, AttachedTypeTravelsWithItsSample) {
  const std::vector<uint8_t> data = PatternBytes(12000, 17);
  std::vector<SourceStep> steps(4);
  for (int i = 0; i < 3; ++i) {
    steps[i].offset = static_cast<size_t>(i) * 4000;
    steps[i].length = 4000;
  }
  steps[1].type = PcmType(22050, 1, 16);
  steps[3].kind = SourceStep::kEndOfStream;
  for (bool winePeers : {true, false}) {
    SCOPED_TRACE(winePeers ? "Wine's peers" : "our sink");
    Chain c;
    ASSERT_EQ(c.Build(data, &steps, {}, winePeers), S_OK);
    EXPECT_EQ(c.g.RunToCompletion(30000), EC_COMPLETE);
    EXPECT_EQ(c.g.Stop(), S_OK);
    EXPECT_EQ(c.Received(), data);
    if (winePeers) {
      EXPECT_EQ(c.recorder.TypedSampleCount(), 1u);
    } else {
      const auto samples = c.sink->Samples();
      ASSERT_EQ(samples.size(), 3u);
      EXPECT_FALSE(samples[0].type.has_value());
      ASSERT_TRUE(samples[1].type.has_value());
      EXPECT_TRUE(*samples[1].type == PcmType(22050, 1, 16));
      EXPECT_FALSE(samples[2].type.has_value());
    }
  }
}

}  // namespace
}  // namespace dshowtest
