// The pin base classes: the connection protocol (type agreement, partial types, refusals,
// ReceiveConnection on a connected pin, Disconnect), allocator negotiation, Receive's state and
// flushing rules, bad input, the enumerators' out-of-sync rule and the seeking pass-through.
// Every scenario runs against our own test filters and at least once against Wine's own.
#include "dshow_fixture.h"

#include <mmreg.h>

#include <cstring>

namespace dshowtest {
namespace {

const auto* const kWatchdog = ::testing::AddGlobalTestEnvironment(new WatchdogEnvironment(200));

class Pins : public ComTest {};

// Returns a copy that the caller owns. The assignment duplicates the format block, so the one the
// pin handed out can be freed straight away. An unconnected pin gives a default CMediaType, which
// does not equal a real PCM type.
CMediaType ConnectionType(IPin* pin) {
  AM_MEDIA_TYPE type{};
  CMediaType result;
  if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
    result = type;
    FreeMediaType(type);
  }
  return result;
}

// ConnectedTo hands out a reference, which is dropped before the comparison. That works because
// only the addresses are compared; connected is not dereferenced after its Release.
bool IsConnectedTo(IPin* pin, IPin* peer) {
  IPin* connected = nullptr;
  if (pin->ConnectedTo(&connected) != S_OK) return false;
  connected->Release();
  return connected == peer;
}

// A short WAVEFORMATEX block behind a type that claims FORMAT_WaveFormatEx.
struct ShortWaveType {
  // The array is larger than any length the tests claim, and the whole 18-byte header is written
  // whatever length says. Code that ignored cbFormat would therefore find a plausible 44.1 kHz
  // stereo header and accept it, so a refusal has to come from the length check.
  BYTE block[32] = {};
  AM_MEDIA_TYPE type{};
  ShortWaveType(ULONG length, WORD cbSize) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 44100;
    wave.wBitsPerSample = 16;
    // The derived fields agree with the others: 2 channels of 16 bits make 4 bytes per frame, and
    // 44100 * 4 = 176400 bytes per second. Nothing but the length or cbSize gives a reason to
    // refuse the type.
    wave.nBlockAlign = 4;
    wave.nAvgBytesPerSec = 176400;
    wave.cbSize = cbSize;
    std::memcpy(block, &wave, sizeof wave);
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 4;
    type.cbFormat = length;
    // The type points into this same object, so the object must outlive each use of the type, and
    // a plain copy of the structure would still point at the original's block. FreeMediaType must
    // not be called on it.
    type.pbFormat = block;
  }
};

TEST_F(Pins, ConnectAgreesOnATypeAndDisconnectUndoesIt) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  RecordingSink* sink = RecordingSink::Create();
  PassThrough pt;
  // The pointers from GetPin are not released in these tests; they are borrowed from the filters
  // and may be used only while the filter is held.
  IPin* sourceOut = static_cast<IPin*>(source->GetPin(0));
  IPin* sinkIn = static_cast<IPin*>(sink->GetPin(0));

  // The output offers nothing before its input is connected.
  EXPECT_EQ(pt.OutPin()->Connect(sinkIn, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // The sink's counter stays at zero because the search for a type ended before the peer was asked
  // for a connection.
  EXPECT_FALSE(pt.Out()->IsConnected());
  EXPECT_EQ(sink->ReceiveConnections(), 0);

  // The input goes first: the output takes its type from the input's connection, so the same
  // Connect call that failed above succeeds after this one.
  ASSERT_EQ(sourceOut->Connect(pt.InPin(), nullptr), S_OK);
  EXPECT_TRUE(IsConnectedTo(pt.InPin(), sourceOut));
  EXPECT_TRUE(ConnectionType(pt.InPin()) == pcm);
  ASSERT_EQ(pt.OutPin()->Connect(sinkIn, nullptr), S_OK);
  EXPECT_TRUE(sink->ConnectionType() == pcm);
  EXPECT_EQ(sink->ReceiveConnections(), 1);

  // A connected pin takes no second connection.
  EXPECT_EQ(pt.InPin()->ReceiveConnection(sourceOut, &pcm), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(pt.OutPin()->Connect(sinkIn, nullptr), VFW_E_ALREADY_CONNECTED);

  // Disconnect undoes one end only. The sink's pin still answers S_OK afterwards because it was
  // still connected, while a second call on our own pin finds nothing to undo and answers S_FALSE.
  EXPECT_EQ(pt.OutPin()->Disconnect(), S_OK);
  EXPECT_EQ(sinkIn->Disconnect(), S_OK);
  EXPECT_EQ(pt.OutPin()->Disconnect(), S_FALSE);
  // A non-null starting value makes it visible that ConnectedTo writes null when it fails. The
  // value is never dereferenced.
  IPin* peer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(pt.OutPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE none{};
  EXPECT_EQ(pt.OutPin()->ConnectionMediaType(&none), VFW_E_NOT_CONNECTED);

  // Reconnects, with a partial type this time; a partial type nobody offers fails.
  CMediaType anyAudio(&MEDIATYPE_Audio);
  // Only the major type is given, so the pins must complete it from the types on offer. The output
  // has just its PCM type, which matches audio here and cannot match video below.
  EXPECT_EQ(pt.OutPin()->Connect(sinkIn, &anyAudio), S_OK);
  EXPECT_EQ(pt.OutPin()->Disconnect(), S_OK);
  EXPECT_EQ(sinkIn->Disconnect(), S_OK);
  CMediaType anyVideo(&MEDIATYPE_Video);
  EXPECT_EQ(pt.OutPin()->Connect(sinkIn, &anyVideo), VFW_E_NO_ACCEPTABLE_TYPES);

  // A peer that refuses the type: the connection is undone on both sides.
  sink->RefuseSubtype(MEDIASUBTYPE_PCM);
  EXPECT_TRUE(FAILED(pt.OutPin()->Connect(sinkIn, nullptr)));
  EXPECT_FALSE(pt.Out()->IsConnected());
  EXPECT_FALSE(sink->Pin()->IsConnected());
  // A failed attempt must leave no half-made state, so the output has to let go of the allocator
  // as well as the peer.
  EXPECT_EQ(pt.Output()->Allocator(), nullptr);

  EXPECT_EQ(pt.InPin()->Disconnect(), S_OK);
  EXPECT_EQ(sourceOut->Disconnect(), S_OK);
  source->Release();
  sink->Release();
}

TEST_F(Pins, OurPeersTypesAreTriedBeforeOurs) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  RecordingSink* sink = RecordingSink::Create();
  // The sink prefers a type the source cannot give, then the source's own.
  sink->SetPreferredTypes({PcmType(8000, 1, 8), pcm});
  IPin* sourceOut = static_cast<IPin*>(source->GetPin(0));
  IPin* sinkIn = static_cast<IPin*>(sink->GetPin(0));
  // With no type given, the sink's list is walked in order. The source turns down the 8000 Hz mono
  // entry with its own check and the sink is first asked with the second entry, which is why its
  // counter reads 1 and not 2.
  ASSERT_EQ(sourceOut->Connect(sinkIn, nullptr), S_OK);
  EXPECT_TRUE(sink->ConnectionType() == pcm);
  EXPECT_EQ(sink->ReceiveConnections(), 1);  // the 8 kHz type was refused by the source itself
  sourceOut->Disconnect();
  sinkIn->Disconnect();
  source->Release();
  sink->Release();
}

TEST_F(Pins, WinePeersConnectDisconnectAndReconnectEachPin) {
  Graph g;
  ASSERT_EQ(g.Create(), S_OK);
  const CMediaType pcm = PcmType(48000, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  PassThrough pt;
  IBaseFilter* grabber = CreateFilter(CLSID_SampleGrabber);
  IBaseFilter* null = CreateFilter(CLSID_NullRenderer);
  ASSERT_TRUE(grabber && null);
  ASSERT_EQ(g.Add(source, L"source"), S_OK);
  ASSERT_EQ(g.Add(pt.filter, L"pass"), S_OK);
  ASSERT_EQ(g.Add(grabber, L"grabber"), S_OK);
  ASSERT_EQ(g.Add(null, L"null"), S_OK);
  // Connections are made from the source downwards, because the pass-through can offer a type on
  // its output only once its input has one.
  ASSERT_EQ(g.Connect(source, pt.filter), S_OK);
  ASSERT_EQ(g.Connect(pt.filter, grabber), S_OK);
  ASSERT_EQ(g.Connect(grabber, null), S_OK);

  IPin* grabberIn = FindPin(grabber, PINDIR_INPUT);
  IPin* sourceOut = static_cast<IPin*>(source->GetPin(0));
  EXPECT_TRUE(IsConnectedTo(pt.OutPin(), grabberIn));
  // The Sample Grabber has no allocator to offer: the output made its own.
  ASSERT_NE(pt.Output()->Allocator(), nullptr);
  // 0x10000 is 65536 bytes. The comparison is a lower bound because an allocator may settle on
  // larger buffers than it was asked for.
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(pt.Output()->Allocator()->GetProperties(&props), S_OK);
  EXPECT_GE(props.cbBuffer, 0x10000);

  // The second round starts from pins that have already been through a disconnect and a reconnect,
  // so state left behind by the first round would show up here.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Output pin: through the graph.
    EXPECT_EQ(g.graph->Disconnect(pt.OutPin()), S_OK);
    // The graph's Disconnect acts on the one pin it is given. Both ends have to be disconnected
    // before ConnectDirect can join them again.
    EXPECT_EQ(g.graph->Disconnect(grabberIn), S_OK);
    EXPECT_FALSE(pt.Out()->IsConnected());
    EXPECT_EQ(g.graph->ConnectDirect(pt.OutPin(), grabberIn, nullptr), S_OK);
    EXPECT_TRUE(IsConnectedTo(pt.OutPin(), grabberIn));
    // Input pin.
    EXPECT_EQ(g.graph->Disconnect(pt.InPin()), S_OK);
    EXPECT_EQ(g.graph->Disconnect(sourceOut), S_OK);
    EXPECT_FALSE(pt.In()->IsConnected());
    // The output stays connected while the input is replaced. Passing the same PCM type explicitly
    // keeps the input's type in line with what the output already agreed on downstream.
    EXPECT_EQ(g.graph->ConnectDirect(sourceOut, pt.InPin(), &pcm), S_OK);
    EXPECT_TRUE(ConnectionType(pt.InPin()) == pcm);
    // The graph's own reconnection while stopped.
    IFilterGraph2* graph2 = nullptr;
    ASSERT_EQ(g.graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)), S_OK);
    EXPECT_EQ(graph2->ReconnectEx(pt.OutPin(), nullptr), S_OK);
    graph2->Release();
    EXPECT_TRUE(IsConnectedTo(pt.OutPin(), grabberIn));
  }

  // And the graph still runs through the reconnected pins.
  GrabberRecorder recorder;
  ISampleGrabber* sg = nullptr;
  ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg)), S_OK);
  sg->SetCallback(&recorder, 0);
  const std::vector<uint8_t> data = PatternBytes(30000);
  source->SetData(data);
  // The second argument is the byte rate used for the sample times: 48000 frames * 4 bytes =
  // 192000. The 30000 bytes go out as seven samples of 4096 and a last one of 1328.
  source->ScriptWholeData({4096}, 192000);
  EXPECT_EQ(g.RunToCompletion(20000), EC_COMPLETE);
  EXPECT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(recorder.Bytes(), data);
  // The recorder is a local declared after the graph, so it is destroyed first. Clearing the
  // callback keeps the grabber from holding a pointer to a dead object.
  sg->SetCallback(nullptr, 0);
  sg->Release();

  grabberIn->Release();
  grabber->Release();
  null->Release();
  source->Release();
}

// Wine's Sample Grabber upstream of our input (it takes our input's allocator), our sink after.
TEST_F(Pins, WineOutputPinFeedsOurInput) {
  Graph g;
  ASSERT_EQ(g.Create(), S_OK);
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  const std::vector<uint8_t> data = PatternBytes(50000, 9);
  source->SetData(data);
  // The rate matches the connection type, 44100 * 4 = 176400 bytes per second, and the two sizes
  // alternate until all the data has been scripted.
  source->ScriptWholeData({1000, 3000}, 176400);
  PassThrough pt;
  RecordingSink* sink = RecordingSink::Create();
  IBaseFilter* grabber = CreateFilter(CLSID_SampleGrabber);
  ASSERT_NE(grabber, nullptr);
  ASSERT_EQ(g.Add(source, L"source"), S_OK);
  ASSERT_EQ(g.Add(grabber, L"grabber"), S_OK);
  ASSERT_EQ(g.Add(pt.filter, L"pass"), S_OK);
  ASSERT_EQ(g.Add(sink, L"sink"), S_OK);
  // This connection is made once and stays for both rounds. The loop remakes only the connections
  // on either side of the pass-through.
  ASSERT_EQ(g.Connect(source, grabber), S_OK);
  IPin* grabberOut = FindPin(grabber, PINDIR_OUTPUT);
  ASSERT_NE(grabberOut, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(g.graph->ConnectDirect(grabberOut, pt.InPin(), nullptr), S_OK);
    EXPECT_TRUE(IsConnectedTo(pt.InPin(), grabberOut));
    EXPECT_TRUE(ConnectionType(pt.InPin()) == pcm);
    ASSERT_EQ(g.Connect(pt.filter, sink), S_OK);
    // The sink gathers bytes and end-of-stream calls across runs. Without this the second round
    // would compare 100000 bytes against 50000 and count two ends of stream.
    sink->Clear();
    EXPECT_EQ(g.RunToCompletion(20000), EC_COMPLETE);
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_EQ(sink->AllBytes(), data);
    EXPECT_EQ(sink->EndOfStreams(), 1);
    // Disconnect both of our pins through the graph, for the next round.
    EXPECT_EQ(g.graph->Disconnect(pt.InPin()), S_OK);
    EXPECT_EQ(g.graph->Disconnect(grabberOut), S_OK);
    EXPECT_EQ(g.graph->Disconnect(pt.OutPin()), S_OK);
    EXPECT_EQ(g.graph->Disconnect(static_cast<IPin*>(sink->GetPin(0))), S_OK);
  }
  grabberOut->Release();
  grabber->Release();
  sink->Release();
  source->Release();
}

TEST_F(Pins, QueryAcceptAnswersWithoutConnecting) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PassThrough pt;
  EXPECT_EQ(pt.InPin()->QueryAccept(&pcm), S_OK);
  CMediaType video(&MEDIATYPE_Video);
  // A refused type is an answer, not an error, so QueryAccept gives S_FALSE. Callers have to
  // compare with S_OK, since SUCCEEDED would take S_FALSE for a yes.
  EXPECT_EQ(pt.InPin()->QueryAccept(&video), S_FALSE);
  EXPECT_FALSE(pt.In()->IsConnected());
  // The output accepts only its input's type, and nothing before the input is connected.
  EXPECT_EQ(pt.OutPin()->QueryAccept(&pcm), S_FALSE);
  PushSource* source = PushSource::Create(pcm);
  ASSERT_EQ(static_cast<IPin*>(source->GetPin(0))->Connect(pt.InPin(), nullptr), S_OK);
  // The very call that gave S_FALSE above now succeeds because the input has a type. The 48000 Hz
  // type below stays refused, since it differs from the input's 44100 Hz.
  EXPECT_EQ(pt.OutPin()->QueryAccept(&pcm), S_OK);
  const CMediaType other = PcmType(48000, 2, 16);
  EXPECT_EQ(pt.OutPin()->QueryAccept(&other), S_FALSE);
  pt.InPin()->Disconnect();
  static_cast<IPin*>(source->GetPin(0))->Disconnect();
  source->Release();
}

TEST_F(Pins, NothingConnectsOrDisconnectsWhileRunning) {
  Graph g;
  ASSERT_EQ(g.Create(), S_OK);
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  PassThrough pt, idle;
  IBaseFilter* grabber = CreateFilter(CLSID_SampleGrabber);
  IBaseFilter* null = CreateFilter(CLSID_NullRenderer);
  ASSERT_TRUE(grabber && null);
  ASSERT_EQ(g.Add(source, L"source"), S_OK);
  ASSERT_EQ(g.Add(pt.filter, L"pass"), S_OK);
  // The idle pass-through is in the graph, so it runs with the others, but its pins are free. That
  // lets the attempts below fail for the running state and not with VFW_E_ALREADY_CONNECTED.
  ASSERT_EQ(g.Add(idle.filter, L"idle"), S_OK);
  ASSERT_EQ(g.Add(grabber, L"grabber"), S_OK);
  ASSERT_EQ(g.Add(null, L"null"), S_OK);
  ASSERT_EQ(g.Connect(source, pt.filter), S_OK);
  ASSERT_EQ(g.Connect(pt.filter, grabber), S_OK);
  ASSERT_EQ(g.Connect(grabber, null), S_OK);

  // The source holds at a gate after its first sample, so the graph is running while we try.
  const std::vector<uint8_t> data = PatternBytes(8192);
  source->SetData(data);
  // Two samples of 4096 bytes cover the 8192 bytes of data. The gate between them holds back the
  // second sample and the end of stream, so the graph cannot complete before OpenGate is called.
  std::vector<SourceStep> steps(4);
  steps[0].offset = 0;
  steps[0].length = 4096;
  steps[1].kind = SourceStep::kGate;
  steps[2].offset = 4096;
  steps[2].length = 4096;
  steps[3].kind = SourceStep::kEndOfStream;
  source->SetScript(steps);
  GrabberRecorder recorder;
  ISampleGrabber* sg = nullptr;
  ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg)), S_OK);
  sg->SetCallback(&recorder, 0);
  // Events left from building the graph are removed first, so that the EC_COMPLETE awaited at the
  // end belongs to this run.
  DrainEvents(g.events);
  // Run may answer S_FALSE while the filters are still changing state, so the check is for success
  // in general and not for S_OK.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(source->WaitForGateReached(10000));

  IPin* grabberIn = FindPin(grabber, PINDIR_INPUT);
  EXPECT_EQ(pt.OutPin()->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(pt.InPin()->Disconnect(), VFW_E_NOT_STOPPED);
  // Wine's ReconnectEx ignores the Disconnects' errors; the refusal keeps the connection whole.
  IFilterGraph2* graph2 = nullptr;
  ASSERT_EQ(g.graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2)), S_OK);
  EXPECT_TRUE(FAILED(graph2->ReconnectEx(pt.OutPin(), nullptr)));
  graph2->Release();
  EXPECT_TRUE(IsConnectedTo(pt.OutPin(), grabberIn));
  // A running filter takes no new connection, from either side.
  PushSource* second = PushSource::Create(pcm);
  RecordingSink* sink = RecordingSink::Create();
  // The second source is outside the graph and has not been started, so the refusal comes from the
  // idle filter. The source's Connect passes on the error it got from ReceiveConnection.
  EXPECT_EQ(static_cast<IPin*>(second->GetPin(0))->Connect(idle.InPin(), &pcm), VFW_E_NOT_STOPPED);
  EXPECT_EQ(idle.InPin()->ReceiveConnection(static_cast<IPin*>(second->GetPin(0)), &pcm), VFW_E_NOT_STOPPED);
  // The idle input has no connection, so a search for types would end in
  // VFW_E_NO_ACCEPTABLE_TYPES. Getting VFW_E_NOT_STOPPED shows that the state is checked before
  // the search starts.
  EXPECT_EQ(idle.OutPin()->Connect(static_cast<IPin*>(sink->GetPin(0)), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_FALSE(idle.In()->IsConnected());

  // The second sample has yet to travel through the connection that the calls above tried to
  // break, so the byte comparison after the run also shows that they left it working.
  source->OpenGate();
  EXPECT_EQ(WaitForEvent(g.events, EC_COMPLETE, 20000), EC_COMPLETE);
  EXPECT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(recorder.Bytes(), data);
  sg->SetCallback(nullptr, 0);
  sg->Release();

  grabberIn->Release();
  second->Release();
  sink->Release();
  grabber->Release();
  null->Release();
  source->Release();
}

TEST_F(Pins, NullAndForeignPins) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PassThrough pt;
  PushSource* source = PushSource::Create(pcm);
  IPin* sourceOut = static_cast<IPin*>(source->GetPin(0));
  EXPECT_EQ(pt.OutPin()->Connect(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->ReceiveConnection(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(pt.InPin()->ReceiveConnection(sourceOut, nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->QueryAccept(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->EnumMediaTypes(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(pt.InPin()->QueryId(nullptr), E_POINTER);
  IMemInputPin* memIn = nullptr;
  ASSERT_EQ(pt.InPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memIn)), S_OK);
  // The pin is not connected at this point, and a real sample would get VFW_E_NOT_CONNECTED. The
  // null check therefore has to come before the connection check.
  EXPECT_EQ(memIn->Receive(nullptr), E_POINTER);
  EXPECT_EQ(memIn->NotifyAllocator(nullptr, FALSE), E_POINTER);
  EXPECT_EQ(memIn->GetAllocator(nullptr), E_POINTER);
  memIn->Release();

  // Pins of the wrong direction, ours and Wine's.
  EXPECT_EQ(pt.OutPin()->Connect(sourceOut, nullptr), VFW_E_INVALID_DIRECTION);
  IBaseFilter* grabber = CreateFilter(CLSID_SampleGrabber);
  ASSERT_NE(grabber, nullptr);
  IPin* grabberOut = FindPin(grabber, PINDIR_OUTPUT);
  ASSERT_NE(grabberOut, nullptr);
  RecordingSink* sink = RecordingSink::Create();
  EXPECT_EQ(pt.InPin()->ReceiveConnection(static_cast<IPin*>(sink->GetPin(0)), &pcm), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(pt.In()->IsConnected());
  sink->Release();
  // With its input connected the output does have a type, so the two refusals that follow cannot
  // be put down to a lack of types.
  ASSERT_EQ(sourceOut->Connect(pt.InPin(), nullptr), S_OK);
  EXPECT_EQ(pt.OutPin()->Connect(grabberOut, nullptr), VFW_E_INVALID_DIRECTION);
  // An input pin without IMemInputPin cannot take samples: refused before it is asked.
  ForeignPin foreign(PINDIR_INPUT);
  EXPECT_EQ(pt.OutPin()->Connect(&foreign, nullptr), E_NOINTERFACE);
  EXPECT_EQ(foreign.receiveConnections, 0);
  EXPECT_FALSE(pt.Out()->IsConnected());

  EXPECT_EQ(pt.InPin()->Disconnect(), S_OK);
  sourceOut->Disconnect();
  grabberOut->Release();
  grabber->Release();
  source->Release();
}

TEST_F(Pins, ShortFormatBlocksAreRefusedUnread) {
  PassThrough pt;
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* helper = PushSource::Create(pcm);
  IPin* helperOut = static_cast<IPin*>(helper->GetPin(0));
  // The first two lengths are below the 18 bytes of WAVEFORMATEX. The other two hold the header
  // but not the extra bytes it claims: 18 + 2 = 20 does not fit in 18, and 18 + 200 = 218 does not
  // fit in 20.
  for (const auto& [length, cbSize] : {std::pair<ULONG, WORD>{10, 0}, {16, 0}, {18, 2}, {20, 200}}) {
    SCOPED_TRACE(length);
    ShortWaveType bad(length, cbSize);
    // The two calls report the same refusal differently: S_FALSE for the question, an error code
    // for the attempted connection.
    EXPECT_EQ(pt.InPin()->QueryAccept(&bad.type), S_FALSE);
    EXPECT_EQ(pt.InPin()->ReceiveConnection(helperOut, &bad.type), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(pt.In()->IsConnected());
  }
  helper->Release();

  // Through Wine's graph: a source that offers only a short block gets no connection.
  Graph g;
  ASSERT_EQ(g.Create(), S_OK);
  ShortWaveType bad(12, 0);
  // The CMediaType copies just the 12 bytes that cbFormat claims, into a block of its own. Reading
  // a full header from it would run past the allocation, unlike the 32-byte array inside
  // ShortWaveType.
  PushSource* source = PushSource::Create(CMediaType(bad.type));
  ASSERT_EQ(g.Add(source, L"source"), S_OK);
  ASSERT_EQ(g.Add(pt.filter, L"pass"), S_OK);
  EXPECT_TRUE(FAILED(g.Connect(source, pt.filter)));
  // The first attempt lets the pins look for a type themselves and the second names the short one
  // outright, so both routes to a connection are covered.
  EXPECT_TRUE(FAILED(g.Connect(source, pt.filter, &bad.type)));
  EXPECT_FALSE(pt.In()->IsConnected());
  source->Release();
}

TEST_F(Pins, ReceiveChecksStateFlushingAndAttachedTypes) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  RecordingSink* sink = RecordingSink::Create();
  PassThrough pt;
  IMemInputPin* memIn = nullptr;
  ASSERT_EQ(pt.InPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memIn)), S_OK);
  LooseSample loose;
  ASSERT_NE(loose.sample, nullptr);

  // The same sample is offered as the pin moves from unconnected to stopped to paused, and the
  // answer changes with the pin's state alone.
  EXPECT_EQ(memIn->Receive(loose.sample), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(static_cast<IPin*>(source->GetPin(0))->Connect(pt.InPin(), nullptr), S_OK);
  ASSERT_EQ(pt.OutPin()->Connect(static_cast<IPin*>(sink->GetPin(0)), nullptr), S_OK);
  EXPECT_EQ(memIn->Receive(loose.sample), VFW_E_WRONG_STATE);  // stopped

  // The sink is paused before the pass-through so that it can take samples as soon as its upstream
  // neighbour may send them. Stopping goes the other way round, pass-through first.
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(pt.filter->Pause(), S_OK);
  EXPECT_EQ(memIn->Receive(loose.sample), S_OK);
  EXPECT_EQ(sink->Samples().size(), 1u);

  EXPECT_EQ(pt.InPin()->BeginFlush(), S_OK);
  // During a flush a sample is dropped with S_FALSE, which tells the sender to stop sending
  // without reporting an error. The sink's count stays at 1, and after EndFlush the next sample
  // gets through with no restart.
  EXPECT_EQ(memIn->Receive(loose.sample), S_FALSE);
  EXPECT_EQ(pt.InPin()->EndFlush(), S_OK);
  EXPECT_EQ(sink->BeginFlushes(), 1);
  EXPECT_EQ(sink->EndFlushes(), 1);
  EXPECT_EQ(sink->Samples().size(), 1u);
  EXPECT_EQ(memIn->Receive(loose.sample), S_OK);
  EXPECT_EQ(sink->Samples().size(), 2u);

  // An attached type with a short block, or one the pin refuses: a run-time error until the
  // next flush; nothing reaches the sink.
  ShortWaveType bad(12, 0);
  for (bool shortBlock : {true, false}) {
    SCOPED_TRACE(shortBlock);
    CMediaType video(&MEDIATYPE_Video);
    ASSERT_EQ(loose.sample->SetMediaType(shortBlock ? &bad.type : &video), S_OK);
    EXPECT_EQ(memIn->Receive(loose.sample), VFW_E_INVALIDMEDIATYPE);
    // The type is taken off again, so the sample itself is now acceptable. The error that follows
    // comes from what the pin remembers of the earlier failure, and the flush below is what clears
    // it.
    ASSERT_EQ(loose.sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(memIn->Receive(loose.sample), VFW_E_RUNTIME_ERROR);
    pt.InPin()->BeginFlush();
    pt.InPin()->EndFlush();
    EXPECT_EQ(memIn->Receive(loose.sample), S_OK);
  }
  // Two samples had arrived before the loop, and each of its two passes lets through just the one
  // sent after the flush: 2 + 2 = 4.
  EXPECT_EQ(sink->Samples().size(), 4u);

  // An acceptable attached type passes through with the sample.
  const CMediaType mono = PcmType(22050, 1, 16);
  // The const_cast is there because SetMediaType takes a non-const pointer. The sample keeps its
  // own copy of the type.
  ASSERT_EQ(loose.sample->SetMediaType(const_cast<CMediaType*>(&mono)), S_OK);
  EXPECT_EQ(memIn->Receive(loose.sample), S_OK);
  const auto samples = sink->Samples();
  ASSERT_EQ(samples.size(), 5u);
  ASSERT_TRUE(samples.back().type.has_value());
  EXPECT_TRUE(*samples.back().type == mono);

  EXPECT_EQ(pt.filter->Stop(), S_OK);
  EXPECT_EQ(sink->Stop(), S_OK);
  EXPECT_EQ(memIn->Receive(loose.sample), VFW_E_WRONG_STATE);
  memIn->Release();
  pt.OutPin()->Disconnect();
  static_cast<IPin*>(sink->GetPin(0))->Disconnect();
  pt.InPin()->Disconnect();
  static_cast<IPin*>(source->GetPin(0))->Disconnect();
  source->Release();
  sink->Release();
}

TEST_F(Pins, OutputUsesThePeersAllocatorOrItsOwn) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  PassThrough pt;
  ASSERT_EQ(static_cast<IPin*>(source->GetPin(0))->Connect(pt.InPin(), nullptr), S_OK);
  for (bool offer : {true, false}) {
    SCOPED_TRACE(offer);
    RecordingSink* sink = RecordingSink::Create();
    // The offer must be set before Connect, because the allocator is settled as part of
    // connecting.
    sink->SetAllocatorOffer(offer);
    ASSERT_EQ(pt.OutPin()->Connect(static_cast<IPin*>(sink->GetPin(0)), nullptr), S_OK);
    IMemAllocator* peers = nullptr;
    IMemInputPin* memIn = nullptr;
    ASSERT_EQ(static_cast<IPin*>(sink->GetPin(0))->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memIn)),
              S_OK);
    // The sink is asked directly so that its answer can be compared with what the output holds.
    // With an offer both are the same object; without one the call fails and the output must have
    // made an allocator itself.
    const HRESULT hr = memIn->GetAllocator(&peers);
    ASSERT_NE(pt.Output()->Allocator(), nullptr);
    if (offer) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(pt.Output()->Allocator(), peers);
    } else {
      EXPECT_EQ(hr, VFW_E_NO_ALLOCATOR);
    }
    if (peers) peers->Release();
    memIn->Release();
    // Active commits it, Inactive decommits it.
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(pt.filter->Pause(), S_OK);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(pt.Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // The buffer goes back before the filters stop. An allocator cannot free its memory on
    // decommit while a sample is still out.
    if (sample) sample->Release();
    ASSERT_EQ(pt.filter->Stop(), S_OK);
    ASSERT_EQ(sink->Stop(), S_OK);
    // After Stop the request must fail at once with VFW_E_NOT_COMMITTED, with no waiting for a
    // buffer, which shows that the allocator was decommitted.
    EXPECT_EQ(pt.Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // Just the output side is taken apart, so the next pass can connect a new sink while the input
    // keeps its connection and its type.
    pt.OutPin()->Disconnect();
    static_cast<IPin*>(sink->GetPin(0))->Disconnect();
    sink->Release();
  }
  pt.InPin()->Disconnect();
  static_cast<IPin*>(source->GetPin(0))->Disconnect();
  source->Release();
}

TEST_F(Pins, EnumeratorsGoOutOfSyncUntilReset) {
  PassThrough pt;
  IEnumPins* pins = nullptr;
  ASSERT_EQ(pt.filter->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // The count pointer may be null only when a single item is asked for, since otherwise the caller
  // could not tell how many came back. The one-item call on the type enumerator further down does
  // pass null.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER);
  // Three pins are asked for and the pass-through has two, so the call fills two entries and
  // answers S_FALSE. Each returned pin carries a reference that has to be released.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], pt.InPin());
  EXPECT_EQ(got[1], pt.OutPin());
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(5), S_FALSE);
  // The pins themselves stay the same; raising the version is enough to make the enumerator stale.
  // Next, Skip and Clone then refuse until Reset takes up the new version and goes back to the
  // start.
  pt.object->IncrementPinVersion();
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* clone = nullptr;
  EXPECT_EQ(pins->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  // The clone takes over the position of the original, which had skipped one pin, so its first
  // result is the output and not the input.
  EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0], pt.OutPin());
  got[0]->Release();
  clone->Release();
  pins->Release();

  RecordingSink* sink = RecordingSink::Create();
  const CMediaType a = PcmType(44100, 2, 16), b = PcmType(48000, 6, 24);
  sink->SetPreferredTypes({a, b});
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(static_cast<IPin*>(sink->GetPin(0))->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* list[3] = {};
  EXPECT_EQ(types->Next(3, list, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  // The temporary CMediaType makes its own copy for the comparison, so the list entry still
  // belongs to the caller and is freed with DeleteMediaType.
  EXPECT_TRUE(CMediaType(*list[0]) == a);
  EXPECT_TRUE(CMediaType(*list[1]) == b);
  DeleteMediaType(list[0]);
  DeleteMediaType(list[1]);
  // Media types have a version counter on the pin, apart from the filter's pin version, and the
  // type enumerator follows the same rule: stale until Reset.
  sink->Pin()->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, list, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(1), S_OK);
  ASSERT_EQ(types->Next(1, list, nullptr), S_OK);
  EXPECT_TRUE(CMediaType(*list[0]) == b);
  DeleteMediaType(list[0]);
  // Skipping one and fetching one has used up both types, so there is nothing left to skip and the
  // answer is S_FALSE.
  EXPECT_EQ(types->Skip(1), S_FALSE);
  types->Release();
  sink->Release();
}

TEST_F(Pins, SeekingPassThroughIsMadeOnceAndSharesThePinsIdentity) {
  const CMediaType pcm = PcmType(44100, 2, 16);
  PushSource* source = PushSource::Create(pcm);
  PassThrough pt;
  ASSERT_EQ(static_cast<IPin*>(source->GetPin(0))->Connect(pt.InPin(), nullptr), S_OK);
  IMediaSeeking* first = nullptr;
  IMediaSeeking* second = nullptr;
  ASSERT_EQ(pt.OutPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(pt.OutPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&second)), S_OK);
  // Equal pointers show that the second query returned the object made by the first one instead of
  // building another.
  EXPECT_EQ(first, second);
  IPin* back = nullptr;
  // Asking the seeking interface for IPin has to lead back to the same pin, as COM requires of
  // interfaces that belong to one object.
  ASSERT_EQ(first->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, pt.OutPin());
  back->Release();
  IMediaPosition* position = nullptr;
  EXPECT_EQ(pt.OutPin()->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
  if (position) position->Release();
  first->Release();
  second->Release();
  pt.InPin()->Disconnect();
  static_cast<IPin*>(source->GetPin(0))->Disconnect();
  source->Release();
}

}  // namespace
}  // namespace dshowtest
