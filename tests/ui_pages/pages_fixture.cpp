/*
 * Loads the filter module straight from its path, runs its filter in a live graph and gives page
 * tests the means to inspect what appears on screen. Objects come from the module's own class
 * factory, without a registry lookup. PlayingGraph feeds an MPEG audio fixture through the filter
 * into a null renderer and holds the stream at a gate, so the status stays live until Finish opens
 * it, stops the graph and releases the parts. ConfigProxy passes registrations on to a real
 * configuration but remembers the callbacks, so a test can fire them itself. The remaining helpers
 * search windows, read list cells and turn screen pixels into a PNG.
 */
#include "pages_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "filter/param_table.h"
#include "filter/decoder_config.h"
#include "filter/param_table.h"
#include "filter/registration.h"

namespace pagetest {

// ---- the module

Module& Module::Get() {
  static Module module;
  // A failed load leaves m_module null, so the next call tries again; after a success the library
  // is loaded just once.
  if (!module.m_module) {
    module.m_module = ::LoadLibraryW(Path().c_str());
    if (module.m_module)
      module.m_getClassObject = reinterpret_cast<decltype(module.m_getClassObject)>(
          reinterpret_cast<void*>(::GetProcAddress(module.m_module, "DllGetClassObject")));
  }
  return module;
}

std::wstring Module::Path() {
  std::string unix = NAXO_AX_PATH;
  std::wstring path = L"Z:";
  // Turns a Unix path into one on Wine's Z: drive: "/a/b.ax" becomes "Z:\a\b.ax". Each byte
  // becomes one wide character, so the path has to be ASCII.
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

HRESULT Module::Factory(const CLSID& clsid, IClassFactory** factory) {
  if (!m_getClassObject) return E_FAIL;
  return m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

HRESULT Module::Create(const CLSID& clsid, REFIID riid, void** ppv) {
  ATL::CComPtr<IClassFactory> factory;
  HRESULT hr = Factory(clsid, &factory);
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, riid, ppv);
}

// ---- the playing graph

namespace {

CMediaType Layer2Type(uint32_t rate, uint16_t channels) {
  MPEG1WAVEFORMAT m{};
  m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
  m.wfx.nChannels = channels;
  m.wfx.nSamplesPerSec = rate;
  // Counts the bytes that follow the WAVEFORMATEX part: 40 - 18 = 22.
  m.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  m.fwHeadLayer = ACM_MPEG_LAYER2;
  m.fwHeadFlags = ACM_MPEG_ID_MPEG1;
  CMediaType t(&MEDIATYPE_Audio);
  t.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
  t.SetFormatType(&FORMAT_WaveFormatEx);
  t.SetFormat(reinterpret_cast<const BYTE*>(&m), sizeof m);
  return t;
}

std::vector<uint8_t> ReadFixture(const char* relative) {
  std::ifstream in(std::string(NAXO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error, so the caller has to check
  // the size.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The settings of this test program's host key would come back as proposals.
void ForgetHostSettings() {
  wchar_t exe[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const wchar_t* name = std::wcsrchr(exe, L'\\');
  // The key ends in the bare name of the running program, or in the whole path if it has no
  // backslash. A missing key is no problem, as the result of the deletion is not looked at.
  std::wstring key = std::wstring(NAXO::kSettingsPrefix) + NAXO::kProductName + L"\\" + (name ? name + 1 : exe);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace

bool PlayingGraph::Start() {
  // Has to come before the filter is created, or stored settings could take part in this run.
  ForgetHostSettings();
  const std::vector<uint8_t> file = ReadFixture("tests/fixtures/mp3dec/l2_44k_joint_crc.mp2");
  EXPECT_GT(file.size(), 4u);
  if (file.size() < 4) return false;
  // The first header, read by the standard's tables.
  static const int kLayer2Kbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kMpeg1Rates[4] = {44100, 48000, 32000, 0};
  static const wchar_t* const kModes[4] = {L"Stereo", L"Joint stereo", L"Dual channel", L"Single channel"};
  EXPECT_EQ(file[0], 0xFF);
  // The mask drops the lowest bit, which tells whether a CRC is present, so 0xFC and 0xFD both
  // pass.
  EXPECT_EQ(file[1] & 0xFE, 0xFC);  // MPEG-1 Layer II
  // The upper four bits pick the bit rate and the next two the sample rate: a third byte of 0xA0
  // gives index 10, 192 kbps, and index 0, 44100 Hz.
  bitRateKbps = kLayer2Kbps[file[2] >> 4];
  sampleRate = kMpeg1Rates[(file[2] >> 2) & 3];
  stereoMode = kModes[file[3] >> 6];

  EXPECT_EQ(Module::Get().Create(NAXO::CLSID_Filter, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  if (!filter) return false;
  EXPECT_EQ(filter->QueryInterface(IID_IModuleConfig, reinterpret_cast<void**>(&config)), S_OK);
  EXPECT_EQ(graph.Create(), S_OK);
  const uint16_t channels = (file[3] >> 6) == 3 ? 1 : 2;
  source = dshowtest::PushSource::Create(Layer2Type(static_cast<uint32_t>(sampleRate), channels));
  null = dshowtest::CreateFilter(CLSID_NullRenderer);
  // Returning here leaves some parts created and others null; Finish tests each pointer and so can
  // clear up a half-built graph.
  if (!source || !null || !config) return false;
  // Ten copies of the file in samples of 1000 bytes, then the gate: the stream stays open.
  std::vector<uint8_t> data;
  for (int i = 0; i < 10; ++i) data.insert(data.end(), file.begin(), file.end());
  std::vector<dshowtest::SourceStep> steps;
  // The cuts ignore frame borders, so frames may be split between samples. The last sample takes
  // the rest: 2500 bytes give 1000, 1000 and 500.
  for (size_t at = 0; at < data.size(); at += 1000) {
    dshowtest::SourceStep s;
    s.offset = at;
    s.length = std::min<size_t>(1000, data.size() - at);
    steps.push_back(s);
  }
  dshowtest::SourceStep gate;
  gate.kind = dshowtest::SourceStep::kGate;
  steps.push_back(gate);
  dshowtest::SourceStep end;
  end.kind = dshowtest::SourceStep::kEndOfStream;
  steps.push_back(end);
  source->SetData(data);
  source->SetScript(steps);
  EXPECT_EQ(graph.Add(source, L"source"), S_OK);
  EXPECT_EQ(graph.Add(filter, NAXO::kFilterName), S_OK);
  EXPECT_EQ(graph.Add(null, L"null"), S_OK);
  EXPECT_EQ(graph.Connect(source, filter), S_OK);
  EXPECT_EQ(graph.Connect(filter, null), S_OK);
  HRESULT hr = graph.control->Run();
  // Run may answer S_FALSE while the change of state is still under way, so success is tested and
  // not S_OK.
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  m_started = SUCCEEDED(hr);
  EXPECT_TRUE(source->WaitForGateReached(10000)) << "the source did not deliver the stream";
  // The status is live once the codec has reported the stream.
  for (int i = 0; i < 200; ++i) {
    ATL::CComVariant rate;
    // Polled for about 4 seconds (200 times 20 ms). The value must match the rate read from the
    // file's header, so an early or default value does not end the wait.
    if (SUCCEEDED(config->GetValue(&NAXO::kSampleRateId, &rate)) && rate.vt == VT_INT && rate.intVal == sampleRate)
      return true;
    ::Sleep(20);
  }
  ADD_FAILURE() << "the filter never reported the stream's sample rate";
  return false;
}

void PlayingGraph::Finish() {
  if (source) {
    // The gate opens first, so the stream is no longer held there when Stop is called. The flag
    // and the pointers are cleared on the way, which makes a second Finish do nothing.
    source->OpenGate();
    if (m_started) graph.control->Stop();
    m_started = false;
  }
  config.Release();
  if (null) null->Release();
  null = nullptr;
  if (source) source->Release();
  source = nullptr;
  if (filter) filter->Release();
  filter = nullptr;
}

// ---- the configuration proxy

HRESULT STDMETHODCALLTYPE ConfigProxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One pointer answers all four interfaces, which relies on IModuleConfig's method table
  // beginning with theirs. The filter interfaces are answered just when answerFilter is set, so a
  // test can also present a configuration without a filter.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IModuleConfig) || IsEqualIID(riid, IID_IPersistStream) ||
      IsEqualIID(riid, IID_IPersist))
    *ppv = static_cast<IModuleConfig*>(this);
  else if (answerFilter && (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter)))
    *ppv = static_cast<IBaseFilter*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ConfigProxy::RegisterCallback(IModuleCallback* callback) {
  HRESULT hr = m_inner->RegisterCallback(callback);
  // The list holds what the inner object accepted. It takes no reference of its own, so a callback
  // must stay alive until it is unregistered.
  if (SUCCEEDED(hr)) m_sinks.push_back(callback);
  return hr;
}

HRESULT STDMETHODCALLTYPE ConfigProxy::UnregisterCallback(IModuleCallback* callback) {
  HRESULT hr = m_inner->UnregisterCallback(callback);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
    if (*it == callback) {
      // Takes out one entry per call, so a callback registered twice stays listed once. The loop
      // must end here because erase invalidates the iterator.
      m_sinks.erase(it);
      break;
    }
  return hr;
}

void ConfigProxy::NotifyAll() {
  const GUID id = NAXO::kMixPresetId;
  // Walks a copy, because a callback may unregister itself while it is being called and change
  // m_sinks.
  for (IModuleCallback* sink : std::vector<IModuleCallback*>(m_sinks)) sink->OnParamsChanged(1, &id);
}

// ---- windows

HostWindow::HostWindow(int width, int height) {
  // Registered on first use and kept for the process, since registering the same class name twice
  // fails.
  static const ATOM hostClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"NaxoPageTestHost";
    return ::RegisterClassExW(&wc);
  }();
  RECT r{0, 0, width, height};
  ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  // The adjusted rectangle makes the client area width by height. Its left and top are now
  // negative, so the window size is taken from the differences.
  hwnd = ::CreateWindowExW(0, MAKEINTATOM(hostClass), L"page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                           30, 30, r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

HostWindow::~HostWindow() {
  if (hwnd && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

void Pump(DWORD milliseconds) {
  // The loop body runs at least once, so Pump(0) still empties the queue. The unsigned difference
  // stays right when the tick count wraps.
  const DWORD start = ::GetTickCount();
  do {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(5);
  } while (::GetTickCount() - start < milliseconds);
}

HWND FindPageDialog(HWND parent) { return ::FindWindowExW(parent, nullptr, MAKEINTATOM(0x8002), nullptr); }

// EnumChildWindows visits nested children too. Its callback has no captures, so the predicate and
// the result travel through the LPARAM; returning FALSE stops at the first match, and no match
// gives null.
HWND FindChild(HWND root, const std::function<bool(HWND)>& match) {
  struct Search {
    const std::function<bool(HWND)>* match;
    HWND found;
  } search{&match, nullptr};
  ::EnumChildWindows(
      root,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (!(*s->match)(w)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindDescendant(HWND root, const wchar_t* className) {
  return FindChild(root, [className](HWND w) {
    wchar_t name[64] = {};
    ::GetClassNameW(w, name, 64);
    return ::lstrcmpiW(name, className) == 0;
  });
}

std::wstring CellText(HWND list, int row, int subItem) {
  wchar_t text[256] = {};
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = 256;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

int FindRowByName(HWND list, const wchar_t* text) {
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row)
    if (CellText(list, row, 0) == text) return row;
  return -1;
}

void SelectRow(HWND list, int row) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The header is a child of the list as well, so it is skipped; the first other child is taken as
// the editor.
HWND EditorWindow(HWND list) {
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  for (HWND child = ::GetWindow(list, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    if (child != header) return child;
  return nullptr;
}

// ---- capture and PNG

COLORREF Capture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
  // The pixels hold red in the high byte and a COLORREF holds it in the low one, so the channels
  // are repacked: 0x00FF8000 becomes RGB(255, 128, 0).
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

Capture CaptureScreen(const RECT& rect) {
  Capture c;
  c.width = rect.right - rect.left;
  c.height = rect.bottom - rect.top;
  // An empty rectangle yields a capture without pixels, which WritePng turns down.
  if (c.width <= 0 || c.height <= 0) return c;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = c.width;
  bi.bmiHeader.biHeight = -c.height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = ::SelectObject(memory, dib);
    ::BitBlt(memory, 0, 0, c.width, c.height, screen, rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    // GdiFlush has completed the copy, so the bits can be read. Rows of 32-bit pixels have no
    // padding, so one run of width times height takes them all.
    c.pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + c.width * c.height);
    ::SelectObject(memory, old);
  }
  if (dib) ::DeleteObject(dib);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return c;
}

namespace {

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  // The length counts the body alone, while the checksum also covers the four type letters. An
  // empty body thus has length 0 but still a real checksum.
  Put32(out, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  Put32(out, Crc32(typed.data(), typed.size()));
}

}  // namespace

// RGB, 8 bits, the image data in stored (uncompressed) deflate blocks: no compression library.
bool WritePng(const Capture& capture, const std::wstring& path) {
  if (capture.pixels.empty()) return false;
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(capture.height) * (1 + 3 * capture.width));
  for (int y = 0; y < capture.height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < capture.width; ++x) {
      const uint32_t p = capture.pixels[static_cast<size_t>(y) * capture.width + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // The Adler-32 sums run over the uncompressed bytes: for 0 and 5, a ends at 6 and b at 7, stored
  // as 0x00070006.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465, and just
  // the second carries the final flag. Each length is followed by its complement.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    if (n == 0) break;
  }
  Put32(z, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(capture.width));
  Put32(header, static_cast<uint32_t>(capture.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
  ::CloseHandle(file);
  // A short write counts as failure too.
  return ok && written == png.size();
}

std::wstring ShotDirectory() {
  std::string unix = NAXO_SHOT_DIR;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  // Ends in a backslash so that a file name can be appended directly.
  if (path.back() != L'\\') path += L'\\';
  return path;
}

}  // namespace pagetest
