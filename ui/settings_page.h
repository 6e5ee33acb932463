// The Settings page: the filter's seven stream-status values and its "Mute" and "Mix preset"
// settings in a property list view, grouped "Stream" and "Output". Edits become pending values
// and mark the page dirty; Apply commits them. While shown, the page repaints on the filter's
// change notifications, at most once per 250 ms while the filter streams.
#pragma once

#include <windows.h>

#include <atomic>

#include <proppage.h>

#include "module_config/interfaces.h"
#include "ui/page_layout.h"
#include "ui/property_view.h"
#include "ui/refresh_throttle.h"

class CPropPageSettings : public CBasePropertyPage {
public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  // clock: the throttle's clock (GetTickCount when null).
  CPropPageSettings(LPUNKNOWN outer, HRESULT* phr, RefreshThrottle::Clock clock = nullptr);
  ~CPropPageSettings() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // IModuleCallback (through the callback sub-object): repaints under the throttle.
  HRESULT OnParamsChanged(long count, const GUID* ids);

  HRESULT FillParameterList(IModuleConfig* config);
  bool HandlePropertyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  LRESULT OnPropertyRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnPropertyChanged(WPARAM wParam, LPARAM lParam);

  CPropertyView* View() const noexcept { return m_view; }
  IModuleCallback* Callback() noexcept { return &m_callback; }
  const RefreshThrottle& Throttle() const noexcept { return m_throttle; }
  // Repaints asked for by notifications (the page's window did the repaint on its thread).
  long RefreshCount() const noexcept { return m_refreshes.load(); }

  // Posted by a notification to the page's window: the repaint runs on the window's thread.
  static constexpr UINT kRefreshMessage = WM_APP + 0x2A1;

private:
  class CallbackSink final : public IModuleCallback {
  public:
    explicit CallbackSink(CPropPageSettings* page) : m_page(page) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnParamsChanged(long count, const GUID* ids) override {
      return m_page->OnParamsChanged(count, ids);
    }

  private:
    CPropPageSettings* const m_page;
  };

  void Register();
  void Unregister();
  void TearDownWindow();
  void LayOut();

  CallbackSink m_callback{this};
  CPropertyView* m_view;
  IModuleConfig* m_config = nullptr;
  RefreshThrottle m_throttle;
  // The configuration object the callback is registered with (held by m_config), or null.
  IModuleConfig* m_registeredWith = nullptr;
  // The page's dialog while active, for notifications from other threads.
  std::atomic<HWND> m_notifyWindow{nullptr};
  std::atomic<long> m_refreshes{0};
  ParentSizeFollower m_follower;
};
