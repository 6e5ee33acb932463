/*
 * Cuts a written byte stream into frames and queues them for reading, all inside one buffer that
 * is reused from the start when its end is reached. After Init, a writer calls BeginWrite for
 * room, fills it and calls EndWrite, which goes through ConsumeInput and CutFrame to put a frame
 * record in the queue. A reader gets a view of a frame from BeginRead and gives its bytes back
 * with EndRead. Both sides share the offsets, counters and queue under m_lock. The queue keeps two
 * orders at once, delivery order in the list and arrival order in a second chain, because buffer
 * space comes free in arrival order. The video variant adds delivery for negative rates.
 */
#include "umc/parsers/umc_frame_constructor.h"

#include <new>

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(FrameConstructorParams)
UMC_DEFINE_TYPE_NAME(FrameConstructor)

FrameConstructorParams::~FrameConstructorParams() = default;

// ---- LinkedList ----

template <class T>
LinkedList<T>::~LinkedList() {
    for (Node* n = m_head; n;) {
        Node* next = n->next;
        delete n;
        n = next;
    }
    // Unlink parks nodes here instead of deleting them, so this chain has to be freed as well as
    // the live one.
    for (Node* n = m_free; n;) {
        Node* next = n->next;
        delete n;
        n = next;
    }
}

// Walks from the nearer end. With 5 nodes, index 3 is not below 5 / 2 = 2, so the walk starts at
// the tail and takes one step back; index 1 takes one step from the head. An index outside 0 to
// m_count - 1 gives null.
template <class T>
typename LinkedList<T>::Node* LinkedList<T>::NodeAt(int32_t index) const {
    if (index < 0 || index >= m_count) return nullptr;
    if (index >= m_count / 2) {
        Node* n = m_tail;
        for (int32_t i = m_count - 1; i > index; --i) n = n->prev;
        return n;
    }
    Node* n = m_head;
    for (int32_t i = 0; i < index; ++i) n = n->next;
    return n;
}

// Takes a parked node before allocating, so a queue that has reached its working size stops using
// the heap. The node comes back unlinked and uncounted; the caller does both.
template <class T>
typename LinkedList<T>::Node* LinkedList<T>::NewNode(const T& element) {
    Node* n = m_free;
    if (n) m_free = n->next;
    else n = new (std::nothrow) Node;
    if (!n) return nullptr;
    n->element = element;
    n->next = n->prev = nullptr;
    return n;
}

// The node must be in this list. It goes to the free chain with its element untouched, so links
// kept inside the element have to be undone before this call.
template <class T>
void LinkedList<T>::Unlink(Node* n) {
    if (n->prev) n->prev->next = n->next;
    else m_head = n->next;
    if (n->next) n->next->prev = n->prev;
    else m_tail = n->prev;
    // A cursor left on a parked node would lead Next into the free chain.
    if (m_cursor == n) m_cursor = nullptr;
    --m_count;
    n->prev = nullptr;
    n->next = m_free;
    m_free = n;
}

// Places the cursor that Next and Prev move from. On an empty list neither the cursor nor the
// output is changed.
template <class T>
Result LinkedList<T>::First(T* out) {
    if (!m_head) return UMC_ERR_NOT_ENOUGH_DATA;
    m_cursor = m_head;
    if (out) *out = m_head->element;
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::Last(T* out) {
    if (!m_tail) return UMC_ERR_NOT_ENOUGH_DATA;
    m_cursor = m_tail;
    if (out) *out = m_tail->element;
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::Next(T* out) {
    // No cursor is a failure, while a cursor on the last node only means no more data; in that
    // case it stays put, so Next can succeed after a later Append.
    if (!m_cursor) return UMC_ERR_FAILED;
    if (!m_cursor->next) return UMC_ERR_NOT_ENOUGH_DATA;
    m_cursor = m_cursor->next;
    if (out) *out = m_cursor->element;
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::Prev(T* out) {
    if (!m_cursor) return UMC_ERR_FAILED;
    if (!m_cursor->prev) return UMC_ERR_NOT_ENOUGH_DATA;
    m_cursor = m_cursor->prev;
    if (out) *out = m_cursor->element;
    return UMC_OK;
}

// Also moves the cursor to the element found, unlike NodeAt.
template <class T>
Result LinkedList<T>::Get(T* out, int32_t index) {
    Node* n = NodeAt(index);
    if (!n) return UMC_ERR_FAILED;
    m_cursor = n;
    if (out) *out = n->element;
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::Append(const T& element) {
    Node* n = NewNode(element);
    if (!n) return UMC_ERR_ALLOC;
    n->prev = m_tail;
    if (m_tail) m_tail->next = n;
    else m_head = n;
    m_tail = n;
    ++m_count;
    return UMC_OK;
}

// The new element takes the given index and the one there moves up by one. An index equal to the
// count appends, which also covers the empty list, so below that point NodeAt finds a node.
template <class T>
Result LinkedList<T>::Insert(const T& element, int32_t index) {
    if (index < 0 || index > m_count) return UMC_ERR_FAILED;
    if (index == m_count) return Append(element);
    Node* at = NodeAt(index);
    Node* n = NewNode(element);
    if (!n) return UMC_ERR_ALLOC;
    n->next = at;
    n->prev = at->prev;
    if (at->prev) at->prev->next = n;
    else m_head = n;
    at->prev = n;
    ++m_count;
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::Remove(int32_t index) {
    Node* n = NodeAt(index);
    if (!n) return UMC_ERR_FAILED;
    Unlink(n);
    return UMC_OK;
}

template <class T>
Result LinkedList<T>::RemoveLast() {
    if (!m_tail) return UMC_ERR_FAILED;
    Unlink(m_tail);
    return UMC_OK;
}

// Replaces the whole element. Where elements carry arrival links, as in ReorderQueue, those are
// overwritten too.
template <class T>
Result LinkedList<T>::Set(const T& element, int32_t index) {
    Node* n = NodeAt(index);
    if (!n) return UMC_ERR_FAILED;
    n->element = element;
    return UMC_OK;
}

// The member templates are defined in this source file, so other files can link only against the
// element types instantiated here.
template class LinkedList<InnerListElement>;

// ---- ReorderQueue ----

void ReorderQueue::LinkNewest(Node* n) {
    // Arrival links live in the element, apart from the next and prev of the list, so a node can
    // be first in delivery order and last in arrival order.
    n->element.prevArrived = m_newest;
    n->element.nextArrived = nullptr;
    if (m_newest) m_newest->element.nextArrived = n;
    else m_oldest = n;
    m_newest = n;
}

// Must run before Unlink, which hands the node over for reuse while the chain would still point at
// it.
void ReorderQueue::UnlinkArrival(Node* n) {
    Node* prev = static_cast<Node*>(n->element.prevArrived);
    Node* next = static_cast<Node*>(n->element.nextArrived);
    // A node put in through the plain list operations is not in the arrival chain.
    if (!prev && !next && m_oldest != n) return;
    if (prev) prev->element.nextArrived = next;
    else m_oldest = next;
    if (next) next->element.prevArrived = prev;
    else m_newest = prev;
    n->element.prevArrived = n->element.nextArrived = nullptr;
}

Result ReorderQueue::Remove(int32_t index) {
    Node* n = NodeAt(index);
    if (!n) return UMC_ERR_FAILED;
    UnlinkArrival(n);
    Unlink(n);
    return UMC_OK;
}

Result ReorderQueue::RemoveLast() {
    if (!m_tail) return UMC_ERR_FAILED;
    Node* n = m_tail;
    UnlinkArrival(n);
    Unlink(n);
    return UMC_OK;
}

// The new node is the tail after Append, which is how it is found for the arrival chain.
Result ReorderQueue::AppendSample(const SampleRecord& sample) {
    InnerListElement e;
    e.sample = sample;
    Result r = Append(e);
    if (r != UMC_OK) return r;
    LinkNewest(m_tail);
    return UMC_OK;
}

// Delivery position is the clamped index, but arrival is always newest. Inserting C at 0 in front
// of A and B delivers C, A, B, while A stays the oldest arrival.
Result ReorderQueue::InsertSample(const SampleRecord& sample, int32_t index) {
    if (index >= m_count) return AppendSample(sample);
    if (index < 0) index = 0;
    InnerListElement e;
    e.sample = sample;
    Result r = Insert(e, index);
    if (r != UMC_OK) return r;
    LinkNewest(NodeAt(index));
    return UMC_OK;
}

// Leaves the cursor alone and reports a missing index as not enough data, so an empty queue reads
// as "wait" and not as a failure.
Result ReorderQueue::GetSample(SampleRecord* out, int32_t index) {
    Node* n = NodeAt(index);
    if (!n) return UMC_ERR_NOT_ENOUGH_DATA;
    if (out) *out = n->element.sample;
    return UMC_OK;
}

Result ReorderQueue::FirstSample(SampleRecord* out) { return GetSample(out, 0); }

Result ReorderQueue::LastSample(SampleRecord* out) {
    InnerListElement e;
    Result r = Last(&e);
    if (r == UMC_OK && out) *out = e.sample;
    return r;
}

Result ReorderQueue::NextSample(SampleRecord* out) {
    InnerListElement e;
    Result r = Next(&e);
    if (r == UMC_OK && out) *out = e.sample;
    return r;
}

Result ReorderQueue::PrevSample(SampleRecord* out) {
    InnerListElement e;
    Result r = Prev(&e);
    if (r == UMC_OK && out) *out = e.sample;
    return r;
}

// Types 0 to 4 are accepted; for a larger value the output is left unwritten.
Result GetMediaFrameType(const MediaData* data, uint32_t* type) {
    if (!data || !type) return UMC_ERR_NULL_PTR;
    const uint32_t t = data->GetFirstAttribute();
    if (t > 4) return UMC_ERR_INVALID_STREAM;
    *type = t;
    return UMC_OK;
}

Result SetMediaFrameType(MediaData* data, uint32_t type) {
    if (!data) return UMC_ERR_NULL_PTR;
    if (type > 4) return UMC_ERR_INVALID_STREAM;
    data->SetAttributes(type, data->GetSecondAttribute());
    return UMC_OK;
}

// Audio is tried first, then video; a track that is neither is refused as unsupported.
Result SetTrackDuration(TrackInfo* track, double seconds) {
    if (!track || !track->m_streamInfo) return UMC_ERR_NULL_PTR;
    if (AudioFormatInfo* a = track->Audio()) {
        a->duration = seconds;
        return UMC_OK;
    }
    if (VideoStreamInfo* v = track->Video()) {
        v->duration = seconds;
        return UMC_OK;
    }
    return UMC_ERR_UNSUPPORTED;
}

// ---- FrameConstructor ----

FrameConstructor::FrameConstructor() {
    cs_lock_clear(&m_lock);
    m_lastFrame.SetTime(kNoTime, kNoTime);
}

// Close takes the lock through Reset, so the lock is destroyed last.
FrameConstructor::~FrameConstructor() {
    FrameConstructor::Close();
    cs_lock_destroy(&m_lock);
}

// Parameters are checked before Close, so a refused call leaves an earlier setup working. After
// that point the old buffer and queue are gone, even if a later step fails.
Result FrameConstructor::Init(MediaReceiverParams* params) {
    FrameConstructorParams* p = CastToFrameConstructorParams(params);
    if (!p) return UMC_ERR_NULL_PTR;
    if (p->m_nOfFrames == 0 || p->m_lBufferSize == 0) return UMC_ERR_INIT;
    // Offsets are i32 and the allocator takes an i32 size: keep the buffer well inside that.
    if (p->m_lBufferSize > 0x40000000u) return UMC_ERR_INIT;
    Close();
    if (!cs_lock_valid(&m_lock) && cs_lock_create(&m_lock) != UMC_OK) return UMC_ERR_INIT;
    m_bufferSize = static_cast<uint32_t>(p->m_lBufferSize);
    // A caller's allocator is kept by pointer and used again in Close to free the buffer, so it
    // must live until then.
    if (p->m_pMemoryAllocator) {
        m_pMemoryAllocator = p->m_pMemoryAllocator;
    } else {
        m_pAllocated = new (std::nothrow) DefaultMemoryAllocator;
        if (!m_pAllocated) return UMC_ERR_ALLOC;
        m_pMemoryAllocator = m_pAllocated;
    }
    // The spare bytes lie beyond m_bufferSize, which is the limit BeginWrite and ConsumeInput
    // check against, so they are never offered as room for input.
    if (m_pMemoryAllocator->Alloc(&m_memId, m_bufferSize + kSpareBytes, 1, 16) != UMC_OK) return UMC_ERR_ALLOC;
    m_buffer = static_cast<uint8_t*>(m_pMemoryAllocator->Lock(m_memId));
    if (!m_buffer) return UMC_ERR_ALLOC;
    m_bytesHeld = 0;
    m_info = new (std::nothrow) Mpeg2TrackInfo;
    if (!m_info) return UMC_ERR_ALLOC;
    Result r = p->m_pInfo ? CopyTrack(m_info, p->m_pInfo) : AllocateStreamInfo(m_info);
    if (r != UMC_OK) return r;
    m_rate = 1.0;
    return UMC_OK;
}

// Frees the buffer and the track info, so views from BeginRead and the pointer from GetInfo end
// here. The cleared id and pointer make a second Close harmless, which Init and the destructor
// rely on.
Result FrameConstructor::Close() {
    FrameConstructor::Reset();
    if (m_pMemoryAllocator && m_memId) {
        m_pMemoryAllocator->Unlock(m_memId);
        m_pMemoryAllocator->Free(m_memId);
    }
    m_buffer = nullptr;
    m_memId = 0;
    delete m_info;
    m_info = nullptr;
    m_bufferSize = 0;
    m_framesReleased = m_framesQueued = 0;
    m_bytesHeld = 0;
    m_frameOut = m_headerParsed = 0;
    return MediaBuffer::Close();
}

Result FrameConstructor::Stop() { return UMC_OK; }

// Drops the queued frames and returns to the start of the buffer, but keeps the memory and the
// track info, so writing can go on without Init.
Result FrameConstructor::Reset() {
    cs_lock_guard g(&m_lock);
    while (m_queue.Count() > 0) m_queue.RemoveLast();
    m_eos = m_frameOut = 0;
    m_dataEnd = m_oldestNeeded = m_scan = m_pictureStart = 0;
    m_framesReleased = m_framesQueued = 0;
    m_bytesHeld = 0;
    m_frame.Reset();
    m_lastFrame.SetBufferPointer(nullptr, 0);
    m_lastFrame.m_position = 0;
    m_lastFrame.SetTime(kNoTime, kNoTime);
    return UMC_OK;
}

// The data size of the carrier is the room wanted. On success it is a view of that many free bytes
// at m_dataEnd with data size 0, to be filled and handed to EndWrite. Nothing is reserved:
// m_dataEnd moves only in ConsumeInput.
Result FrameConstructor::BeginWrite(MediaData* in) {
    if (!in) return UMC_ERR_NULL_PTR;
    // The carrier is made a view of the buffer: one that owns memory would lose it.
    if (in->OwnsBuffer()) return UMC_ERR_INVALID_PARAMS;
    cs_lock_guard g(&m_lock);
    if (!m_buffer) return UMC_ERR_NOT_INITIALIZED;
    const uint64_t n = in->GetDataSize();
    if (n > m_bufferSize) return UMC_ERR_NOT_ENOUGH_BUFFER;
    // The oldest needed byte lies above the write position, so writing has already restarted at
    // the front and only the gap between them is free. The strict comparison keeps m_dataEnd below
    // m_oldestNeeded, which is how the next call recognises this state.
    if (m_oldestNeeded > m_dataEnd) {
        if (m_dataEnd + kSpareBytes + n >= static_cast<uint64_t>(m_oldestNeeded)) return UMC_ERR_NOT_ENOUGH_BUFFER;
    } else if (m_dataEnd + n > m_bufferSize) {
        // The room does not fit behind the data, so the unfinished frame moves to the front to
        // stay in one piece. With size 1000, m_dataEnd 900, frame start 850, oldest needed byte
        // 300 and 200 bytes wanted, 50 + 200 is below 300: 50 bytes move and writing goes on at
        // 50.
        const int32_t from = static_cast<int32_t>(m_frame.offset);
        const int32_t len = m_dataEnd - from;
        // The moved data and the room asked for stay below every byte a queued frame uses.
        // With nothing queued the whole buffer is free (the move may overlap: it is a move).
        if (len < 0) return UMC_ERR_NOT_ENOUGH_BUFFER;
        if (m_framesQueued > 0 ? static_cast<uint64_t>(len) + n >= static_cast<uint64_t>(m_oldestNeeded > 0 ? m_oldestNeeded : 0)
                               : static_cast<uint64_t>(len) + n > m_bufferSize)
            return UMC_ERR_NOT_ENOUGH_BUFFER;
        if (len > 0 && from > 0) dsp_copy_bytes(m_buffer + from, m_buffer, len);
        auto down = [from](int32_t& v) { v = v > from ? v - from : 0; };
        down(m_dataEnd);
        down(m_scan);
        down(m_pictureStart);
        // An input record that began before the moved range loses that part. With from at 850,
        // offset 800 and size 100 become offset 0 and size 50; a record wholly before it gets size
        // 0 and matches no offset any more.
        auto downRec = [from](SampleRecord& r) {
            int64_t o = static_cast<int64_t>(r.offset) - from;
            if (o < 0) {
                int64_t end = o + r.size;
                r.size = end > 0 ? static_cast<uint32_t>(end) : 0;
                o = 0;
            }
            r.offset = static_cast<uint32_t>(o);
        };
        downRec(m_prevInput);
        downRec(m_lastInput);
        m_frame.offset = 0;
        // With frames still queued m_oldestNeeded keeps its old place, now above m_dataEnd, and
        // marks the wrapped state.
        if (m_framesQueued == 0) m_oldestNeeded = 0;
    }
    in->SetBufferPointer(m_buffer + m_dataEnd, n);
    in->SetDataSize(0);
    return UMC_OK;
}

// Unset times become kNoTime and a type above 4 becomes 0. The position is 0 when the carrier is
// not a SplMediaData.
void FrameConstructor::SampleFromInput(SampleRecord* s, const MediaData* in, uint32_t offset) const {
    int64_t a, b;
    in->GetTime(a, b);
    s->pts = a == kTimeUnset ? kNoTime : a;
    s->dts = b == kTimeUnset ? kNoTime : b;
    s->size = static_cast<uint32_t>(in->GetDataSize());
    s->offset = offset;
    uint32_t t = in->GetFirstAttribute();
    s->flags = t <= 4 ? t : 0;
    const SplMediaData* spl = CastToSplMediaData(in);
    s->position = spl ? spl->m_position : 0;
}

// Makes the carrier a view of the buffer without copying. The bytes are protected only while the
// record is queued and so counts for m_oldestNeeded.
void FrameConstructor::FillFromSample(const SampleRecord& s, MediaData* out) const {
    out->SetBufferPointer(m_buffer + s.offset, s.size);
    out->SetDataSize(s.size);
    out->SetTime(s.pts, s.dts);
    uint32_t t = FrameType(s);
    if (t < 5) out->SetAttributes(t, out->GetSecondAttribute());
    if (SplMediaData* spl = CastToSplMediaData(out)) spl->m_position = s.position;
}

// Takes the stream position of the input that holds buffer offset p. When neither remembered input
// covers p, the old value stays.
void FrameConstructor::SetFramePosition(int32_t p) {
    auto inside = [p](const SampleRecord& r) {
        return static_cast<int64_t>(r.offset) <= p && p < static_cast<int64_t>(r.offset) + r.size;
    };
    if (inside(m_prevInput)) m_frame.position = m_prevInput.position;
    else if (inside(m_lastInput)) m_frame.position = m_lastInput.position;
}

// Gives the times of an input to one frame only. If two frames start in the same input, the first
// gets its times and the second gets kNoTime, so a timestamp is not repeated.
void FrameConstructor::SetFrameTimes(int32_t p) {
    auto inside = [p](const SampleRecord& r) {
        return static_cast<int64_t>(r.offset) <= p && p < static_cast<int64_t>(r.offset) + r.size;
    };
    if (inside(m_prevInput) && !(m_prevInput.flags & kSampleTimeUsed)) {
        m_frame.pts = m_prevInput.pts;
        m_frame.dts = m_prevInput.dts;
        m_prevInput.flags |= kSampleTimeUsed;
    } else if (inside(m_lastInput) && !(m_lastInput.flags & kSampleTimeUsed)) {
        m_frame.pts = m_lastInput.pts;
        m_frame.dts = m_lastInput.dts;
        m_lastInput.flags |= kSampleTimeUsed;
    } else {
        m_frame.pts = m_frame.dts = kNoTime;
    }
}

void FrameConstructor::CutOutRangeOf(SampleRecord* r, int32_t a, int32_t b) {
    if (b <= a) return;
    const int32_t cut = b - a;
    // Offsets up to a stay, those from b on move down, and those inside the cut fall on a. Cutting
    // 100 to 103 turns a record at 90 with size 50 into size 47, and one at 101 with size 10 into
    // offset 100 and size 8.
    auto map = [a, b, cut](int64_t v) { return v <= a ? v : (v >= b ? v - cut : a); };
    const int64_t start = map(r->offset), end = map(int64_t(r->offset) + r->size);
    r->offset = static_cast<uint32_t>(start);
    r->size = static_cast<uint32_t>(end - start);
}

// Closes the gap by moving the tail down. b must not lie beyond m_dataEnd. Only m_dataEnd and the
// two input records are adjusted, so a caller must correct m_scan, m_pictureStart and m_frame
// itself where they lie past the cut.
void FrameConstructor::CutOutRange(int32_t a, int32_t b) {
    if (b <= a) return;
    if (m_dataEnd > b) dsp_copy_bytes(m_buffer + b, m_buffer + a, m_dataEnd - b);
    CutOutRangeOf(&m_prevInput, a, b);
    CutOutRangeOf(&m_lastInput, a, b);
    m_dataEnd -= b - a;
}

// Releases the queued frames to the reader once a frame was cut. ConsumeInput takes the same lock
// again, so the lock has to allow nested entry by one thread.
Result FrameConstructor::EndWrite(MediaData* in, int32_t endOfStream) {
    cs_lock_guard g(&m_lock);
    Result r = ConsumeInput(in, endOfStream);
    if (r == UMC_OK) m_framesReleased = m_framesQueued;
    return r;
}

Result FrameConstructor::ConsumeInput(MediaData* in, int32_t endOfStream) {
    cs_lock_guard g(&m_lock);
    if (!m_buffer) return UMC_ERR_NOT_INITIALIZED;
    if (in && !endOfStream) {
        uint64_t n = in->GetDataSize();
        // Only bytes written where BeginWrite offered room count.
        if (in->GetDataPointer() != m_buffer + m_dataEnd || m_dataEnd + n > m_bufferSize) return UMC_ERR_FAILED;
        const SplMediaData* spl = CastToSplMediaData(in);
        // More bytes with the same stream position belong to the same input, so the record grows.
        // Otherwise the last two inputs are remembered, as a frame may start in the earlier one.
        if (spl && m_lastInput.size && spl->m_position == m_lastInput.position) {
            m_lastInput.size += static_cast<uint32_t>(n);
        } else {
            m_prevInput = m_lastInput;
            SampleFromInput(&m_lastInput, in, static_cast<uint32_t>(m_dataEnd));
        }
        m_dataEnd += static_cast<int32_t>(n);
    } else {
        // At the end of the stream no new bytes are counted, even if a carrier is given. Frames
        // held back are released, and CutFrame below still gets the chance to deliver the
        // remaining bytes.
        m_framesReleased = m_framesQueued;
        m_eos = 1;
    }
    SplMediaData f;
    Result r = CutFrame(&f);
    if (r == UMC_OK) {
        // A start time equal to that of the previous frame is dropped, so two frames do not carry
        // the same one.
        if (f.GetStartTime() == m_lastFrame.GetStartTime() && f.GetStartTime() != kNoTime) f.SetTime(kNoTime, kNoTime);
        SampleRecord s;
        SampleFromInput(&s, &f, static_cast<uint32_t>(f.GetDataPointer() - m_buffer));
        s.flags = f.GetFirstAttribute() <= 4 ? f.GetFirstAttribute() : 0;
        m_bytesHeld += static_cast<uint32_t>(f.GetDataSize());
        // New frames go in right behind the released ones, ahead of those held back, so a held
        // group ends up in reverse arrival order: A, B, C is queued as C, B, A. A stream position
        // lower than the last one means a jump back; the group is then released and the next one
        // starts behind it.
        if (m_lastFrame.GetBufferPointer() && s.position < m_lastFrame.m_position) m_framesReleased = m_framesQueued;
        Result q = m_queue.InsertSample(s, m_framesReleased);
        if (q != UMC_OK) return q;
        m_lastFrame.Assign(f);
        m_lastFrame.m_position = f.m_position;
        ++m_framesQueued;
    } else if (r == UMC_ERR_SYNC && m_framesQueued == 0) {
        m_frame.offset = static_cast<uint32_t>(m_scan);
        m_oldestNeeded = m_scan;
    }
    return r;
}

// Takes everything between m_scan and m_dataEnd as one frame, with the times, type and position of
// the last input.
Result FrameConstructor::CutFrame(MediaData* out) {
    if (m_dataEnd != m_scan) {
        m_frame = m_lastInput;
        m_frame.offset = static_cast<uint32_t>(m_scan);
        m_frame.size = static_cast<uint32_t>(m_dataEnd - m_scan);
        FillFromSample(m_frame, out);
        // Nothing of the cut bytes is pending any more.
        m_scan = m_dataEnd;
        m_frame.offset = static_cast<uint32_t>(m_scan);
        return UMC_OK;
    }
    return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
}

Result FrameConstructor::PeekQueuedFrame(SampleRecord* out) {
    if (m_queue.FirstSample(out) == UMC_OK) return UMC_OK;
    return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
}

// Shows the next released frame without removing it; repeating the call gives the same frame until
// EndRead.
Result FrameConstructor::BeginRead(MediaData* out) {
    if (!out) return UMC_ERR_NULL_PTR;
    if (out->OwnsBuffer()) return UMC_ERR_INVALID_PARAMS;
    cs_lock_guard g(&m_lock);
    if (m_framesReleased == 0) return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
    SampleRecord s;
    Result r = PeekQueuedFrame(&s);
    if (r != UMC_OK) return r;
    FillFromSample(s, out);
    m_frameOut = 1;
    return UMC_OK;
}

Result FrameConstructor::EndRead(MediaData* out) {
    if (!out) return UMC_ERR_NULL_PTR;
    cs_lock_guard g(&m_lock);
    SampleRecord s;
    Result r = PeekQueuedFrame(&s);
    if (r != UMC_OK) return r;
    // Only a carrier that still views the current frame removes it. With another buffer pointer
    // the queue stays as it is and the result is still UMC_OK.
    if (out->GetBufferPointer() == m_buffer + s.offset) {
        m_queue.Remove(m_reverseIndex > 0 ? m_reverseIndex : 0);
        --m_framesReleased;
        --m_framesQueued;
        // In reverse, delivery walks towards index 0. After index 0 is removed this becomes -1,
        // which makes the video PeekQueuedFrame look for a new starting frame.
        if (m_rate < 0) --m_reverseIndex;
        // Frames may leave in another order than they arrived, so the space is bounded by the
        // oldest arrival and not by the queue front. With an empty queue it is bounded by the
        // start of the unfinished frame.
        if (ReorderQueue::Node* oldest = m_queue.OldestArrived())
            m_oldestNeeded = static_cast<int32_t>(oldest->element.sample.offset);
        else
            m_oldestNeeded = static_cast<int32_t>(m_frame.offset);
        int64_t held = static_cast<int64_t>(m_dataEnd) - m_oldestNeeded;
        // A negative difference means the data wraps: with size 1000, end 50 and oldest needed
        // byte 300, -250 becomes 750.
        if (held < 0) held += m_bufferSize;
        m_bytesHeld = static_cast<uint32_t>(held);
        m_frameOut = 0;
    }
    return UMC_OK;
}

// Drops unfinished input but keeps the queued frames, unlike Reset. Writing resumes right behind
// the newest arrival, as anything after it belongs to no queued frame.
Result FrameConstructor::ResetState() {
    cs_lock_guard g(&m_lock);
    m_eos = 0;
    if (m_framesQueued > 0 && m_queue.NewestArrived()) {
        const SampleRecord& n = m_queue.NewestArrived()->element.sample;
        int32_t p = static_cast<int32_t>(n.offset + n.size);
        m_dataEnd = m_scan = m_pictureStart = p;
        m_frame.offset = static_cast<uint32_t>(p);
        m_frame.pts = m_frame.dts = kNoTime;
    } else {
        m_dataEnd = m_oldestNeeded = m_scan = m_pictureStart = 0;
        m_frame.Reset();
    }
    // Empty records match no offset, so old times and positions cannot reach later frames, and the
    // next input starts a new record.
    m_prevInput.size = m_lastInput.size = 0;
    return UMC_OK;
}

void FrameConstructor::SetRate(double rate) { m_rate = rate; }

// Gives the frame cut last, whether or not it has been read; there is none after Reset until a
// frame is queued.
Result FrameConstructor::GetLastFrame(MediaData* out) {
    if (!out) return UMC_ERR_NULL_PTR;
    if (out->OwnsBuffer()) return UMC_ERR_INVALID_PARAMS;
    cs_lock_guard g(&m_lock);
    if (!m_lastFrame.GetBufferPointer()) return UMC_ERR_NOT_ENOUGH_DATA;
    out->Assign(m_lastFrame);
    if (SplMediaData* s = CastToSplMediaData(out)) s->m_position = m_lastFrame.m_position;
    return UMC_OK;
}

// The returned object belongs to this class and is deleted by Close. A frame handed out by
// BeginRead and not yet ended is not counted: 3 released with one out gives 2.
Mpeg2TrackInfo* FrameConstructor::GetInfo() {
    cs_lock_guard g(&m_lock);
    if (!m_info) return nullptr;
    m_info->m_availableFrames = static_cast<uint32_t>(m_framesReleased - (m_frameOut ? 1 : 0));
    return m_info;
}

const uint8_t* FrameConstructor::GetHeaderData() {
    return m_info && m_info->m_header ? m_info->m_header->GetDataPointer() : nullptr;
}

// ---- VideoFrameConstructor ----

Result VideoFrameConstructor::Init(MediaReceiverParams* params) {
    // FrameConstructor::Close calls its own Reset by name and not the override, so the video state
    // is cleared here.
    Result r = FrameConstructor::Init(params);
    m_synced = m_pictureSeen = m_frameStartFound = m_endBytesAdded = 0;
    m_reverseIndex = 0;
    return r;
}

Result VideoFrameConstructor::Reset() {
    Result r = FrameConstructor::Reset();
    m_synced = m_pictureSeen = m_frameStartFound = m_endBytesAdded = 0;
    m_reverseIndex = m_rate < 0 ? -1 : 0;
    return r;
}

Result VideoFrameConstructor::ResetState() {
    Result r = FrameConstructor::ResetState();
    // m_synced and m_reverseIndex are kept, since the queued frames remain; only the search within
    // the current frame starts over.
    m_pictureSeen = m_frameStartFound = 0;
    return r;
}

void VideoFrameConstructor::SetRate(double rate) {
    m_rate = rate;
    // -1 means that no starting frame is chosen yet for reverse delivery.
    m_reverseIndex = rate < 0 ? -1 : 0;
}

Result VideoFrameConstructor::PeekQueuedFrame(SampleRecord* out) {
    if (m_rate >= 0) return FrameConstructor::PeekQueuedFrame(out);
    if (m_framesReleased == 0) return UMC_ERR_NOT_ENOUGH_DATA;
    // The chosen index holds until EndRead lowers it, so BeginRead and EndRead see the same frame.
    if (m_reverseIndex >= 0) return m_queue.GetSample(out, m_reverseIndex);
    // Reverse delivery starts at the first released frame of type 1 and then goes down. For queued
    // types 2, 2, 1 it picks index 2, then 1, then 0, which is arrival order for a group that was
    // queued in reverse.
    for (int32_t i = 0; i < m_framesReleased; ++i) {
        SampleRecord s;
        if (m_queue.GetSample(&s, i) == UMC_OK && FrameType(s) == 1) {
            m_reverseIndex = i;
            if (out) *out = s;
            return UMC_OK;
        }
    }
    return m_eos ? UMC_ERR_END_OF_STREAM : UMC_ERR_NOT_ENOUGH_DATA;
}

// Tells whether the current frame is kept at this rate. At rate 3 types 1 and 2 pass, at rate 4 or
// -4 only type 1 does. Before a picture and a frame start are found nothing passes.
uint8_t VideoFrameConstructor::FrameFitsRate() {
    if (!m_pictureSeen || !m_frameStartFound) return 0;
    switch (FrameType(m_frame)) {
    case 1: return 1;
    case 2: return m_rate > -4 && m_rate < 4;
    case 3: return m_rate > -2 && m_rate < 2;  // B pictures go from double speed on
    default: return 0;
    }
}

}  // namespace UMC
