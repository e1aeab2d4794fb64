// RAII owners for the USER, GDI and kernel handles the form layer uses.
// Each owner frees its handle exactly once and can be moved, never copied.
#pragma once

#include <windows.h>

#include <utility>

namespace tav::forms {

// Owns one handle and closes it through Traits::close at most once. Both H{} and Traits::invalid()
// count as no handle, and neither is ever closed.
template <typename H, typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, H{})) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    // The self-move check keeps a handle from being closed while it is still held. Otherwise,
    // reset closes the handle this object held before.
    if (this != &o) reset(std::exchange(o.h_, H{}));
    return *this;
  }
  ~UniqueHandle() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != H{} && h_ != Traits::invalid(); }
  // Gives up ownership without closing. The caller must free the returned handle.
  H release() { return std::exchange(h_, H{}); }
  void reset(H h = H{}) {
    // h_ already holds the new handle before the old one is closed.
    H old = std::exchange(h_, h);
    if (old != H{} && old != Traits::invalid()) Traits::close(old);
  }

 private:
  H h_{};
};

struct GdiObjectTraits {
  static HGDIOBJ invalid() { return nullptr; }
  static void close(HGDIOBJ h) { DeleteObject(h); }
};
template <typename H>
struct GdiTraits {
  static H invalid() { return nullptr; }
  // DeleteObject takes HGDIOBJ, so the typed GDI handle is cast.
  static void close(H h) { DeleteObject(reinterpret_cast<HGDIOBJ>(h)); }
};
struct MemDcTraits {
  static HDC invalid() { return nullptr; }
  // For DCs that are created and deleted. DCs obtained with GetDC belong to WindowDc.
  static void close(HDC h) { DeleteDC(h); }
};
struct MenuTraits {
  static HMENU invalid() { return nullptr; }
  static void close(HMENU h) { DestroyMenu(h); }
};
struct IconTraits {
  static HICON invalid() { return nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};
struct HookTraits {
  static HHOOK invalid() { return nullptr; }
  static void close(HHOOK h) { UnhookWindowsHookEx(h); }
};
struct KernelTraits {
  // For kernel handles INVALID_HANDLE_VALUE differs from null, and both are skipped.
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};

using UniqueFont = UniqueHandle<HFONT, GdiTraits<HFONT>>;
using UniqueBrush = UniqueHandle<HBRUSH, GdiTraits<HBRUSH>>;
using UniqueBitmap = UniqueHandle<HBITMAP, GdiTraits<HBITMAP>>;
using UniquePen = UniqueHandle<HPEN, GdiTraits<HPEN>>;
using UniqueMemDc = UniqueHandle<HDC, MemDcTraits>;
using UniqueMenu = UniqueHandle<HMENU, MenuTraits>;
using UniqueIcon = UniqueHandle<HICON, IconTraits>;
using UniqueHook = UniqueHandle<HHOOK, HookTraits>;
using UniqueKernelHandle = UniqueHandle<HANDLE, KernelTraits>;

// A device context obtained with GetDC or GetWindowDC, released with ReleaseDC.
class WindowDc {
 public:
  enum class Kind { Client, Window };
  explicit WindowDc(HWND wnd, Kind kind = Kind::Client)
      : wnd_(wnd), dc_(kind == Kind::Window ? GetWindowDC(wnd) : GetDC(wnd)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    // dc_ is null when getting the DC failed. ReleaseDC needs the same window the DC came from.
    if (dc_) ReleaseDC(wnd_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND wnd_;
  HDC dc_;
};

// Selects an object into a DC and puts the previous one back at scope end.
class SelectGuard {
 public:
  // With a null obj nothing is selected and old_ stays null, so the destructor restores nothing.
  SelectGuard(HDC dc, HGDIOBJ obj) : dc_(dc), old_(obj ? SelectObject(dc, obj) : nullptr) {}
  SelectGuard(const SelectGuard&) = delete;
  SelectGuard& operator=(const SelectGuard&) = delete;
  ~SelectGuard() {
    if (old_) SelectObject(dc_, old_);
  }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace tav::forms
