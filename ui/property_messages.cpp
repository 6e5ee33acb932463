#include "ui/property_messages.h"

#include <atomic>

namespace {

// Written on first use; racing registrations of one name store the same value.
UINT CachedMessage(std::atomic<UINT>& cache, const wchar_t* name) {
  UINT id = cache.load(std::memory_order_relaxed);
  if (!id) {
    id = ::RegisterWindowMessageW(name);
    cache.store(id, std::memory_order_relaxed);
  }
  return id;
}

std::atomic<UINT> g_requestMessage{0};
std::atomic<UINT> g_changedMessage{0};
std::atomic<UINT> g_invokeMessage{0};

// The property messages this thread is sending now, innermost first (one node per sending frame).
struct InFlight {
  HWND target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  InFlight* outer;
};
thread_local InFlight* t_inFlight = nullptr;

}  // namespace

UINT GetPropertyRequestMessage() { return CachedMessage(g_requestMessage, L"MVR_PROPERTY_REQUEST_MESSAGE"); }
UINT GetPropertyChangedMessage() { return CachedMessage(g_changedMessage, L"MVR_PROPERTY_CHANGED_MESSAGE"); }
UINT GetPropertyInvokeMessage() { return CachedMessage(g_invokeMessage, L"MVR_PROPERTY_INVOKE_MESSAGE"); }

bool IsPropertyMessage(UINT message) {
  return message != 0 && (message == GetPropertyRequestMessage() || message == GetPropertyChangedMessage() ||
                          message == GetPropertyInvokeMessage());
}

LRESULT SendPropertyMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  InFlight node{target, message, wParam, lParam, t_inFlight};
  t_inFlight = &node;
  LRESULT result = ::SendMessageW(target, message, wParam, lParam);
  t_inFlight = node.outer;
  return result;
}

bool IsTrustedPropertyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD process = 0;
  if (!window || ::GetWindowThreadProcessId(window, &process) != ::GetCurrentThreadId() ||
      process != ::GetCurrentProcessId())
    return false;
  // Only a send of this thread can be in the list: a message from another thread or process, or a
  // posted one, with these arguments is not, unless ours is under way, whose pointers are live.
  for (const InFlight* n = t_inFlight; n; n = n->outer)
    if (n->target == window && n->message == message && n->wParam == wParam && n->lParam == lParam) return true;
  return false;
}
