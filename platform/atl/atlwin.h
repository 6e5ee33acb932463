// A small subset of ATL's window classes: CWindow (a window handle with wrappers), message maps,
// CWindowImpl (a window object that creates its window of its own or superclassed class, or
// subclasses an existing one), CContainedWindowT (a child window whose messages go to the owner's
// map under another map id) and notification reflection (OCM_ messages).
//
// Messages reach the object through a small executable stub per window, which puts the object in
// place of the window handle and jumps to the static window procedure. An object may be deleted, and
// its window destroyed, from inside one of its own handlers: the procedure notices and does not
// touch the object again, and a window destroyed while a handler is still running finishes its
// clean-up (OnFinalMessage) only when the outermost handler returns.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "atlstr.h"

#ifndef OCM__BASE
#define OCM__BASE (WM_USER + 0x1c00)
#define OCM_COMMAND (OCM__BASE + WM_COMMAND)
#define OCM_CTLCOLORBTN (OCM__BASE + WM_CTLCOLORBTN)
#define OCM_CTLCOLOREDIT (OCM__BASE + WM_CTLCOLOREDIT)
#define OCM_CTLCOLORDLG (OCM__BASE + WM_CTLCOLORDLG)
#define OCM_CTLCOLORLISTBOX (OCM__BASE + WM_CTLCOLORLISTBOX)
#define OCM_CTLCOLORMSGBOX (OCM__BASE + WM_CTLCOLORMSGBOX)
#define OCM_CTLCOLORSCROLLBAR (OCM__BASE + WM_CTLCOLORSCROLLBAR)
#define OCM_CTLCOLORSTATIC (OCM__BASE + WM_CTLCOLORSTATIC)
#define OCM_DRAWITEM (OCM__BASE + WM_DRAWITEM)
#define OCM_MEASUREITEM (OCM__BASE + WM_MEASUREITEM)
#define OCM_DELETEITEM (OCM__BASE + WM_DELETEITEM)
#define OCM_VKEYTOITEM (OCM__BASE + WM_VKEYTOITEM)
#define OCM_CHARTOITEM (OCM__BASE + WM_CHARTOITEM)
#define OCM_COMPAREITEM (OCM__BASE + WM_COMPAREITEM)
#define OCM_HSCROLL (OCM__BASE + WM_HSCROLL)
#define OCM_VSCROLL (OCM__BASE + WM_VSCROLL)
#define OCM_PARENTNOTIFY (OCM__BASE + WM_PARENTNOTIFY)
#define OCM_NOTIFY (OCM__BASE + WM_NOTIFY)
#endif

namespace ATL {

// The module (DLL or program) this code is linked into.
inline HINSTANCE GetModuleInstance() noexcept {
  static HINSTANCE instance = [] {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&GetModuleInstance), &module);
    return static_cast<HINSTANCE>(module);
  }();
  return instance;
}

class CWindow {
public:
  HWND m_hWnd = nullptr;

  static inline RECT rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

  CWindow(HWND window = nullptr) noexcept : m_hWnd(window) {}
  CWindow& operator=(HWND window) noexcept {
    m_hWnd = window;
    return *this;
  }
  operator HWND() const noexcept { return m_hWnd; }
  static LPCWSTR GetWndClassName() noexcept { return nullptr; }

  void Attach(HWND window) noexcept { m_hWnd = window; }
  HWND Detach() noexcept {
    HWND window = m_hWnd;
    m_hWnd = nullptr;
    return window;
  }

  HWND Create(LPCWSTR className, HWND parent, RECT* rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0,
              DWORD exStyle = 0, UINT_PTR id = 0, LPVOID param = nullptr) noexcept {
    RECT r = rect ? *rect : rcDefault;
    m_hWnd = ::CreateWindowExW(exStyle, className, name, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                               parent, reinterpret_cast<HMENU>(id), GetModuleInstance(), param);
    return m_hWnd;
  }
  BOOL DestroyWindow() noexcept {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }

  BOOL IsWindow() const noexcept { return ::IsWindow(m_hWnd); }
  HWND GetParent() const noexcept { return ::GetParent(m_hWnd); }
  HWND SetFocus() noexcept { return ::SetFocus(m_hWnd); }
  HWND GetDlgItem(int id) const noexcept { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const noexcept { return ::GetDlgCtrlID(m_hWnd); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) noexcept {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) noexcept {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }

  HFONT GetFont() const noexcept { return reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
  void SetFont(HFONT font, BOOL redraw = TRUE) noexcept {
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw, 0));
  }

  DWORD GetStyle() const noexcept { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const noexcept { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) noexcept {
    DWORD style = GetStyle();
    DWORD changed = (style & ~remove) | add;
    if (style == changed) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    if (flags)
      ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
  }
  LONG_PTR GetWindowLongPtr(int index) const noexcept { return ::GetWindowLongPtrW(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) noexcept { return ::SetWindowLongPtrW(m_hWnd, index, value); }

  int GetWindowTextLength() const noexcept { return ::GetWindowTextLengthW(m_hWnd); }
  int GetWindowText(LPWSTR buffer, int chars) const noexcept { return ::GetWindowTextW(m_hWnd, buffer, chars); }
  int GetWindowText(CStringW& text) const {
    int length = GetWindowTextLength();
    int got = ::GetWindowTextW(m_hWnd, text.GetBuffer(length), length + 1);
    text.ReleaseBuffer(got > 0 ? got : 0);
    return got;
  }
  BOOL GetWindowText(BSTR& text) const {
    ::SysFreeString(text);
    text = nullptr;
    CStringW s;
    GetWindowText(s);
    text = s.AllocSysString();
    return text != nullptr;
  }
  BOOL SetWindowText(LPCWSTR text) noexcept { return ::SetWindowTextW(m_hWnd, text); }

  BOOL EnableWindow(BOOL enable = TRUE) noexcept { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const noexcept { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const noexcept { return ::IsWindowVisible(m_hWnd); }
  BOOL ShowWindow(int command) noexcept { return ::ShowWindow(m_hWnd, command); }
  BOOL GetClientRect(RECT* rect) const noexcept { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(RECT* rect) const noexcept { return ::GetWindowRect(m_hWnd, rect); }
  BOOL MoveWindow(const RECT* rect, BOOL repaint = TRUE) noexcept {
    return ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) noexcept {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  BOOL Invalidate(BOOL erase = TRUE) noexcept { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL InvalidateRect(const RECT* rect, BOOL erase = TRUE) noexcept { return ::InvalidateRect(m_hWnd, rect, erase); }
  BOOL UpdateWindow() noexcept { return ::UpdateWindow(m_hWnd); }
  BOOL ScreenToClient(POINT* point) const noexcept { return ::ScreenToClient(m_hWnd, point); }
  BOOL ClientToScreen(POINT* point) const noexcept { return ::ClientToScreen(m_hWnd, point); }
  BOOL IsChild(HWND window) const noexcept { return ::IsChild(m_hWnd, window); }
  HDC GetDC() noexcept { return ::GetDC(m_hWnd); }
  int ReleaseDC(HDC dc) noexcept { return ::ReleaseDC(m_hWnd, dc); }
};

// The message being handled, for DefWindowProc() without arguments.
struct _ATL_MSG : public MSG {
  BOOL bHandled = TRUE;
  _ATL_MSG(HWND window, UINT message, WPARAM w, LPARAM l) noexcept : MSG{} {
    hwnd = window;
    this->message = message;
    wParam = w;
    lParam = l;
  }
};

class CMessageMap {
public:
  virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId) = 0;

protected:
  ~CMessageMap() = default;
};

template <DWORD Style = 0, DWORD ExStyle = 0>
class CWinTraits {
public:
  static DWORD GetWndStyle(DWORD style) noexcept { return style == 0 ? Style : style; }
  static DWORD GetWndExStyle(DWORD exStyle) noexcept { return exStyle == 0 ? ExStyle : exStyle; }
};

// Adds the bits to whatever the caller asks for.
template <DWORD Style = 0, DWORD ExStyle = 0, class TWinTraits = CWinTraits<>>
class CWinTraitsOR {
public:
  static DWORD GetWndStyle(DWORD style) noexcept { return style | Style | TWinTraits::GetWndStyle(style); }
  static DWORD GetWndExStyle(DWORD exStyle) noexcept {
    return exStyle | ExStyle | TWinTraits::GetWndExStyle(exStyle);
  }
};

using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW>;
using CNullTraits = CWinTraits<0, 0>;

namespace detail {

// The executable stub of one window: mov rcx, object; mov rax, procedure; jmp rax.
class WndProcThunk {
public:
  WndProcThunk() = default;
  WndProcThunk(const WndProcThunk&) = delete;
  WndProcThunk& operator=(const WndProcThunk&) = delete;
  ~WndProcThunk() { Free(); }

  bool Init(WNDPROC procedure, void* object) noexcept {
    if (!code) {
      code = static_cast<Code*>(::HeapAlloc(Heap(), 0, sizeof(Code)));
      if (!code) return false;
      Live().fetch_add(1);
    }
    code->movRcx = 0xB948;
    code->object = reinterpret_cast<uint64_t>(object);
    code->movRax = 0xB848;
    code->procedure = reinterpret_cast<uint64_t>(procedure);
    code->jmpRax = 0xE0FF;
    ::FlushInstructionCache(::GetCurrentProcess(), code, sizeof(Code));
    return true;
  }
  WNDPROC GetWNDPROC() const noexcept { return reinterpret_cast<WNDPROC>(code); }
  // Leaves the stub alive for a window that still calls it; it then belongs to no object, and
  // FreeCode releases it.
  void* Abandon() noexcept {
    void* c = code;
    code = nullptr;
    return c;
  }
  static void FreeCode(void* c) noexcept {
    if (!c) return;
    ::HeapFree(Heap(), 0, c);
    Live().fetch_sub(1);
  }

  // Stubs alive in the process (tests check that windows give theirs back).
  static long LiveCount() noexcept { return Live().load(); }

private:
#pragma pack(push, 1)
  struct Code {
    uint16_t movRcx;
    uint64_t object;
    uint16_t movRax;
    uint64_t procedure;
    uint16_t jmpRax;
  };
#pragma pack(pop)

  void Free() noexcept {
    if (code) {
      ::HeapFree(Heap(), 0, code);
      Live().fetch_sub(1);
      code = nullptr;
    }
  }
  static HANDLE Heap() noexcept {
    static HANDLE heap = ::HeapCreate(HEAP_CREATE_ENABLE_EXECUTE, 0, 0);
    return heap;
  }
  static std::atomic<long>& Live() noexcept {
    static std::atomic<long> live{0};
    return live;
  }

  Code* code = nullptr;
};

// One record per handler on the stack; the owner's destruction marks them all, so that a handler
// that deleted its own object does not touch it on the way out.
struct LifeFrame {
  LifeFrame* next = nullptr;
  bool alive = true;
};
struct LifeFrames {
  LifeFrame* top = nullptr;
  LifeFrames() = default;
  LifeFrames(const LifeFrames&) = delete;
  LifeFrames& operator=(const LifeFrames&) = delete;
  ~LifeFrames() {
    for (LifeFrame* f = top; f; f = f->next) f->alive = false;
  }
  void Push(LifeFrame& f) noexcept {
    f.next = top;
    top = &f;
  }
  void Pop(LifeFrame& f) noexcept { top = f.next; }
};

// A window stub whose object has gone while its window lives on behind a later subclass: it hands
// every message to the window procedure the object had replaced, and goes with the window.
struct OrphanForward {
  HWND window;
  WNDPROC super;
  void* stub = nullptr;
  static LRESULT CALLBACK Proc(HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* orphan = reinterpret_cast<OrphanForward*>(self);
    LRESULT result = ::CallWindowProcW(orphan->super, orphan->window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      // The stub only jumped here: it is not on the stack and may go.
      WndProcThunk::FreeCode(orphan->stub);
      delete orphan;
    }
    return result;
  }
};

// Restores the window procedure a stub replaced; when someone subclassed after us, the stub stays
// and forwards from now on.
inline void ReleaseStub(HWND window, WndProcThunk& thunk, WNDPROC super) noexcept {
  if (!window || !::IsWindow(window) || !thunk.GetWNDPROC()) return;
  if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC)) == thunk.GetWNDPROC()) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    return;
  }
  auto* orphan = new (std::nothrow) OrphanForward{window, super};
  if (!orphan) return;
  if (thunk.Init(&OrphanForward::Proc, orphan))
    orphan->stub = thunk.Abandon();
  else
    delete orphan;
}

// Puts the stub (to procedure, for object) in as the window's procedure; the one it replaces goes
// to *super.
inline BOOL InstallStub(HWND window, WndProcThunk& thunk, WNDPROC procedure, void* object, WNDPROC* super) noexcept {
  if (!::IsWindow(window) || !thunk.Init(procedure, object)) return FALSE;
  WNDPROC old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk.GetWNDPROC())));
  if (!old) return FALSE;
  *super = old;
  return TRUE;
}

// Gives the window its procedure back when the stub still is its procedure; under a later subclass
// only with force, leaving the stub behind as a forwarder.
inline BOOL RemoveStub(HWND window, WndProcThunk& thunk, WNDPROC super, BOOL force) noexcept {
  if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC)) == thunk.GetWNDPROC()) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    return TRUE;
  }
  if (!force) return FALSE;
  ReleaseStub(window, thunk, super);
  return TRUE;
}

// The object whose window this thread is creating: the first message binds them.
inline void*& CreatingObject() noexcept {
  static thread_local void* object = nullptr;
  return object;
}

inline BOOL IsReflectedMessage(UINT message) noexcept {
  switch (message) {
    case OCM_COMMAND: case OCM_CTLCOLORBTN: case OCM_CTLCOLOREDIT: case OCM_CTLCOLORDLG:
    case OCM_CTLCOLORLISTBOX: case OCM_CTLCOLORMSGBOX: case OCM_CTLCOLORSCROLLBAR: case OCM_CTLCOLORSTATIC:
    case OCM_DRAWITEM: case OCM_MEASUREITEM: case OCM_DELETEITEM: case OCM_VKEYTOITEM: case OCM_CHARTOITEM:
    case OCM_COMPAREITEM: case OCM_HSCROLL: case OCM_VSCROLL: case OCM_PARENTNOTIFY: case OCM_NOTIFY:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace detail

// Registration data of a window class: an own class, or a superclass of an existing one (the
// original procedure becomes the window's super procedure).
struct CWndClassInfo {
  WNDCLASSEXW m_wc;
  LPCWSTR m_lpszOrigName;
  WNDPROC pWndProc = nullptr;
  ATOM m_atom = 0;
  wchar_t m_szAutoName[40] = {};
  std::once_flag m_once;

  CWndClassInfo(const WNDCLASSEXW& wc, LPCWSTR origName) noexcept : m_wc(wc), m_lpszOrigName(origName) {}
  // A DLL's classes outlive its unloading unless it takes them back: a class left behind would
  // point into a module that is gone when the DLL is loaded again.
  ~CWndClassInfo() {
    if (m_atom) ::UnregisterClassW(MAKEINTATOM(m_atom), GetModuleInstance());
  }
  CWndClassInfo(const CWndClassInfo&) = delete;
  CWndClassInfo& operator=(const CWndClassInfo&) = delete;

  ATOM Register(WNDPROC* superProc) {
    std::call_once(m_once, [this] {
      WNDCLASSEXW wc = m_wc;
      if (m_lpszOrigName) {
        WNDCLASSEXW orig{};
        orig.cbSize = sizeof orig;
        if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &orig) &&
            !::GetClassInfoExW(GetModuleInstance(), m_lpszOrigName, &orig))
          return;
        pWndProc = orig.lpfnWndProc;
        wc = orig;
        wc.lpfnWndProc = m_wc.lpfnWndProc;
        wc.style &= ~CS_GLOBALCLASS;
      } else {
        pWndProc = ::DefWindowProcW;
      }
      wc.cbSize = sizeof wc;
      wc.hInstance = GetModuleInstance();
      wc.lpszClassName = m_wc.lpszClassName;
      if (!wc.lpszClassName) {
        ::wsprintfW(m_szAutoName, L"ATL:%p", static_cast<void*>(this));
        wc.lpszClassName = m_szAutoName;
      }
      m_atom = ::RegisterClassExW(&wc);
      if (!m_atom && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof existing;
        m_atom = static_cast<ATOM>(::GetClassInfoExW(wc.hInstance, wc.lpszClassName, &existing));
      }
    });
    if (m_atom && superProc) *superProc = pWndProc;
    return m_atom;
  }
};

template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
public:
  const _ATL_MSG* m_pCurrentMsg = nullptr;
  DWORD m_dwState = 0;
  enum : DWORD { WINSTATE_DESTROYED = 1 };

  CWindowImplRoot() = default;
  virtual ~CWindowImplRoot() = default;

  // Sends a control's notification back to it as OCM_ message (+0x2000); bHandled FALSE when the
  // message carries no control.
  LRESULT ReflectNotifications(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    HWND child = nullptr;
    switch (message) {
      case WM_COMMAND:
        child = reinterpret_cast<HWND>(lParam);
        break;
      case WM_NOTIFY:
        if (lParam) child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
        break;
      case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
          child = reinterpret_cast<HWND>(lParam);
        else
          child = ::GetDlgItem(this->m_hWnd, HIWORD(wParam));
        break;
      case WM_DRAWITEM:
        if (wParam && lParam) child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
      case WM_MEASUREITEM:
        if (wParam && lParam) child = ::GetDlgItem(this->m_hWnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID);
        break;
      case WM_COMPAREITEM:
        if (wParam && lParam) child = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
        break;
      case WM_DELETEITEM:
        if (wParam && lParam) child = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem;
        break;
      case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL: case WM_VSCROLL:
      case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORMSGBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
        child = reinterpret_cast<HWND>(lParam);
        break;
      default:
        break;
    }
    if (!child || !::IsWindow(child)) {
      handled = FALSE;
      return 1;
    }
    return ::SendMessageW(child, OCM__BASE + message, wParam, lParam);
  }

  // A reflected message nobody handled gets the default answer of the original message.
  static BOOL DefaultReflectionHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!detail::IsReflectedMessage(message)) return FALSE;
    result = ::DefWindowProcW(window, message - OCM__BASE, wParam, lParam);
    return TRUE;
  }

protected:
  detail::LifeFrames m_frames;
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
public:
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

  CWindowImplBaseT() = default;
  ~CWindowImplBaseT() override {
    // A window that outlives its object keeps its original behaviour.
    if (this->m_hWnd) detail::ReleaseStub(this->m_hWnd, m_thunk, m_pfnSuperWindowProc);
  }

  static DWORD GetWndStyle(DWORD style) noexcept { return TWinTraits::GetWndStyle(style); }
  static DWORD GetWndExStyle(DWORD exStyle) noexcept { return TWinTraits::GetWndExStyle(exStyle); }

  virtual WNDPROC GetWindowProc() { return WindowProc; }
  virtual void OnFinalMessage(HWND) {}

  HWND Create(HWND parent, RECT rect, LPCWSTR name, DWORD style, DWORD exStyle, UINT_PTR id, ATOM atom,
              LPVOID param = nullptr) {
    if (!atom || this->m_hWnd) return nullptr;
    detail::CreatingObject() = this;
    HWND window = ::CreateWindowExW(exStyle, MAKEINTATOM(atom), name, style, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, parent,
                                    reinterpret_cast<HMENU>(id), GetModuleInstance(), param);
    if (detail::CreatingObject() == this) detail::CreatingObject() = nullptr;
    if (!window) this->m_hWnd = nullptr;
    return window;
  }

  BOOL SubclassWindow(HWND window) {
    if (this->m_hWnd || !detail::InstallStub(window, m_thunk, GetWindowProc(), this, &m_pfnSuperWindowProc))
      return FALSE;
    this->m_hWnd = window;
    return TRUE;
  }

  // Without force, only when nobody subclassed the window after us.
  HWND UnsubclassWindow(BOOL force = FALSE) {
    HWND window = this->m_hWnd;
    if (!window || !detail::RemoveStub(window, m_thunk, m_pfnSuperWindowProc, force)) return nullptr;
    m_pfnSuperWindowProc = ::DefWindowProcW;
    this->m_hWnd = nullptr;
    return window;
  }

  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, message, wParam, lParam);
  }
  LRESULT DefWindowProc() {
    const _ATL_MSG* m = this->m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }

  static LRESULT CALLBACK StartWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(detail::CreatingObject());
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    detail::CreatingObject() = nullptr;
    self->m_hWnd = window;
    if (!self->m_thunk.Init(self->GetWindowProc(), self)) return 0;
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_thunk.GetWNDPROC()));
    return self->m_thunk.GetWNDPROC()(window, message, wParam, lParam);
  }

  // Called through the stub: the first argument is the object.
  static LRESULT CALLBACK WindowProc(HWND object, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWindowImplBaseT*>(object);
    HWND window = self->m_hWnd;
    WNDPROC super = self->m_pfnSuperWindowProc;
    _ATL_MSG msg(window, message, wParam, lParam);
    const _ATL_MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &msg;
    detail::LifeFrame frame;
    self->m_frames.Push(frame);

    LRESULT result = 0;
    BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result, 0);
    // The window may be gone, and the object with it, by now: what is left of the message goes to
    // the procedure captured on entry, and only while the window exists.
    if (!handled && ::IsWindow(window)) result = ::CallWindowProcW(super, window, message, wParam, lParam);
    if (!frame.alive) return result;
    self->m_frames.Pop(frame);
    self->m_pCurrentMsg = outer;

    if (message == WM_NCDESTROY) {
      // The window is gone: give its procedure back (when it is still ours) and, once no handler
      // of this object is running any more, finish with OnFinalMessage.
      detail::RemoveStub(window, self->m_thunk, super, FALSE);
      self->m_dwState |= CWindowImplRoot<TBase>::WINSTATE_DESTROYED;
    }
    if ((self->m_dwState & CWindowImplRoot<TBase>::WINSTATE_DESTROYED) && !outer) {
      self->m_dwState &= ~CWindowImplRoot<TBase>::WINSTATE_DESTROYED;
      HWND gone = self->m_hWnd;
      self->m_hWnd = nullptr;
      self->m_pfnSuperWindowProc = ::DefWindowProcW;
      self->OnFinalMessage(gone);
    }
    return result;
  }

protected:
  detail::WndProcThunk m_thunk;
};

using CWindowImplBase = CWindowImplBaseT<CWindow>;

#define DECLARE_WND_CLASS(WndClassName) DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

#define DECLARE_WND_CLASS_EX(WndClassName, classStyle, background)                                              \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                             \
    static ::ATL::CWndClassInfo wc{WNDCLASSEXW{sizeof(WNDCLASSEXW), (classStyle), StartWindowProc, 0, 0, nullptr, \
                                               nullptr, ::LoadCursorW(nullptr, IDC_ARROW),                     \
                                               reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((background) + 1)), \
                                               nullptr, (WndClassName), nullptr},                              \
                                   nullptr};                                                                   \
    return wc;                                                                                                 \
  }

// A window class derived from an existing one: the control keeps its behaviour and the object's
// message map sees every message first.
#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                            \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                       \
    static ::ATL::CWndClassInfo wc{                                                                       \
        WNDCLASSEXW{sizeof(WNDCLASSEXW), 0, StartWindowProc, 0, 0, nullptr, nullptr, nullptr, nullptr,    \
                    nullptr, (WndClassName), nullptr},                                                    \
        (OrigWndClassName)};                                                                              \
    return wc;                                                                                           \
  }

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
  using Base = CWindowImplBaseT<TBase, TWinTraits>;
  using Base::StartWindowProc;
  DECLARE_WND_CLASS(nullptr)

  HWND Create(HWND parent, RECT rect = CWindow::rcDefault, LPCWSTR name = nullptr, DWORD style = 0,
              DWORD exStyle = 0, UINT_PTR id = 0, LPVOID param = nullptr) {
    ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
    style = T::GetWndStyle(style);
    exStyle = T::GetWndExStyle(exStyle);
    return Base::Create(parent, rect, name, style, exStyle, id, atom, param);
  }
};

// A window of another class whose messages the owner's message map handles under mapId.
template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CContainedWindowT : public TBase {
public:
  CMessageMap* m_pObject;
  DWORD m_dwMsgMapID;
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;
  LPCWSTR m_lpszClassName;
  const _ATL_MSG* m_pCurrentMsg = nullptr;

  explicit CContainedWindowT(LPCWSTR className, CMessageMap* object = nullptr, DWORD mapId = 0) noexcept
      : m_pObject(object), m_dwMsgMapID(mapId), m_lpszClassName(className) {}
  explicit CContainedWindowT(CMessageMap* object = nullptr, DWORD mapId = 0) noexcept
      : m_pObject(object), m_dwMsgMapID(mapId), m_lpszClassName(TBase::GetWndClassName()) {}
  CContainedWindowT(const CContainedWindowT&) = delete;
  CContainedWindowT& operator=(const CContainedWindowT&) = delete;
  ~CContainedWindowT() {
    if (this->m_hWnd) detail::ReleaseStub(this->m_hWnd, m_thunk, m_pfnSuperWindowProc);
  }

  CContainedWindowT& operator=(HWND window) = delete;

  void SwitchMessageMap(DWORD mapId) noexcept { m_dwMsgMapID = mapId; }

  // Creates a window of the class and routes it through the owner's map (from its first message
  // after creation).
  HWND Create(HWND parent, RECT rect, LPCWSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0, UINT_PTR id = 0,
              LPVOID param = nullptr) {
    if (this->m_hWnd) return nullptr;
    style = TWinTraits::GetWndStyle(style);
    exStyle = TWinTraits::GetWndExStyle(exStyle);
    HWND window = ::CreateWindowExW(exStyle, m_lpszClassName, name, style, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, parent,
                                    reinterpret_cast<HMENU>(id), GetModuleInstance(), param);
    if (!window) return nullptr;
    if (!SubclassWindow(window)) {
      ::DestroyWindow(window);
      return nullptr;
    }
    return window;
  }

  BOOL SubclassWindow(HWND window) {
    if (this->m_hWnd || !detail::InstallStub(window, m_thunk, WindowProc, this, &m_pfnSuperWindowProc)) return FALSE;
    this->m_hWnd = window;
    return TRUE;
  }

  HWND UnsubclassWindow(BOOL force = FALSE) {
    HWND window = this->m_hWnd;
    if (!window || !detail::RemoveStub(window, m_thunk, m_pfnSuperWindowProc, force)) return nullptr;
    m_pfnSuperWindowProc = ::DefWindowProcW;
    this->m_hWnd = nullptr;
    return window;
  }
  // Whether the window still runs through this object.
  BOOL IsSubclassedByUs() const noexcept {
    return this->m_hWnd && m_thunk.GetWNDPROC() &&
           reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC)) == m_thunk.GetWNDPROC();
  }

  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, message, wParam, lParam);
  }
  LRESULT DefWindowProc() {
    const _ATL_MSG* m = m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }

  static LRESULT CALLBACK WindowProc(HWND object, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CContainedWindowT*>(object);
    HWND window = self->m_hWnd;
    WNDPROC super = self->m_pfnSuperWindowProc;
    _ATL_MSG msg(window, message, wParam, lParam);
    const _ATL_MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &msg;
    detail::LifeFrame frame;
    self->m_frames.Push(frame);

    LRESULT result = 0;
    BOOL handled = self->m_pObject && self->m_pObject->ProcessWindowMessage(window, message, wParam, lParam,
                                                                            result, self->m_dwMsgMapID);
    if (!handled && ::IsWindow(window)) result = ::CallWindowProcW(super, window, message, wParam, lParam);
    if (!frame.alive) return result;
    self->m_frames.Pop(frame);
    self->m_pCurrentMsg = outer;
    if (message == WM_NCDESTROY) {
      detail::RemoveStub(window, self->m_thunk, super, FALSE);
      self->m_hWnd = nullptr;
      self->m_pfnSuperWindowProc = ::DefWindowProcW;
    }
    return result;
  }

private:
  detail::WndProcThunk m_thunk;
  detail::LifeFrames m_frames;
};

using CContainedWindow = CContainedWindowT<CWindow>;

}  // namespace ATL

// Message maps. A handler returns the message's result and may clear bHandled to let the map go on.
#define BEGIN_MSG_MAP(theClass)                                                                        \
 public:                                                                                               \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,      \
                            DWORD dwMsgMapID = 0) {                                                    \
    BOOL bHandled = TRUE;                                                                              \
    (void)hWnd;                                                                                        \
    (void)uMsg;                                                                                        \
    (void)wParam;                                                                                      \
    (void)lParam;                                                                                      \
    (void)lResult;                                                                                     \
    (void)bHandled;                                                                                    \
    switch (dwMsgMapID) {                                                                              \
      case 0:

#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)  \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {        \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define MESSAGE_HANDLER(msg, func) MESSAGE_RANGE_HANDLER(msg, msg, func)

// A WM_COMMAND notification code, sent (WM_COMMAND) or reflected (OCM_COMMAND).
#define NAXO_COMMAND_CODE_HANDLER(msg, code, func)                                             \
  if (uMsg == (msg) && HIWORD(wParam) == (code)) {                                             \
    bHandled = TRUE;                                                                           \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
    if (bHandled) return TRUE;                                                                 \
  }
#define COMMAND_CODE_HANDLER(code, func) NAXO_COMMAND_CODE_HANDLER(WM_COMMAND, code, func)
#define REFLECTED_COMMAND_CODE_HANDLER(code, func) NAXO_COMMAND_CODE_HANDLER(OCM_COMMAND, code, func)

// A WM_NOTIFY code, sent (WM_NOTIFY) or reflected (OCM_NOTIFY).
#define NAXO_NOTIFY_CODE_HANDLER(msg, cd, func)                                                            \
  if (uMsg == (msg) && lParam && reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {       \
    bHandled = TRUE;                                                                                       \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                 \
    if (bHandled) return TRUE;                                                                             \
  }
#define NOTIFY_CODE_HANDLER(cd, func) NAXO_NOTIFY_CODE_HANDLER(WM_NOTIFY, cd, func)
#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func) NAXO_NOTIFY_CODE_HANDLER(OCM_NOTIFY, cd, func)

#define CHAIN_MSG_MAP(theChainClass)                                                      \
  {                                                                                       \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                   \
  {                                                                                                  \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE; \
  }

#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                \
  {                                                                                         \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define REFLECT_NOTIFICATIONS()                                               \
  {                                                                           \
    bHandled = TRUE;                                                          \
    lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                                                \
  }

#define DEFAULT_REFLECTION_HANDLER() \
  if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }
