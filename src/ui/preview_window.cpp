#include "ui/preview_window.h"

#include "store/bookmark_rules.h"
#include "store/bookmark_store.h"
#include "ui/preview_place.h"

namespace tav::ui {

using namespace tav::forms;

namespace {
TFormOptions imageOptions() {
  TFormOptions o;
  o.ClassName = "TfrmImage";
  o.Caption = "frmImage";
  o.BorderStyle = TFormBorderStyle::bsNone;
  o.Color = clBlack;
  o.BorderWidth = 2;
  o.Left = 241;
  o.Top = 340;
  o.ClientWidth = 455;
  o.ClientHeight = 262;
  o.Font.Height = 11;
  return o;
}
}  // namespace

TfrmImage::TfrmImage(app::Tdm1& store)
    : TForm(imageOptions()), imgSite(*this, Bounds(0, 0, 0, 0)), store_(store) {
  imgSite.SetAutoSize(true);
  imgSite.SetCursor(TCursor::crHandPoint);
  imgSite.OnClick = [this] { PictureClick(); };
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnDestroy = [this] { FormDestroy(); };
  // The size also follows the picture at every repaint.
  OnMessage = [this](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_PAINT) FollowPicture();
    return false;
  };
}

void TfrmImage::FormCreate() {
  const TRect wa = workArea();
  SetBounds(Left(), Top(), wa.Width() / 2, wa.Height() / 2);
  glavny_ = TNamedMutex::OpenOrCreate("glavny");
}

void TfrmImage::FormShow() { FollowPicture(); }

void TfrmImage::FormDestroy() { glavny_ = TNamedMutex(); }

void TfrmImage::FollowPicture() {
  // Before the first picture the window keeps half the work area.
  if (imgSite.Picture().Empty()) return;
  const int w = imgSite.Width(), h = imgSite.Height();
  if (Width() != w || Height() != h) SetBounds(Left(), Top(), w, h);
}

void TfrmImage::LoadPicture(const std::string& path) { imgSite.LoadFromFile(path); }

void TfrmImage::ShowSnapshot(const std::string& path, int cursorY, int panelTop, int panelHeight) {
  // Placed by the height of the picture shown last, then loaded.
  SetTop(previewTopFor(cursorY, panelTop, panelHeight, Height()));
  LoadPicture(path);
  Show();
}

void TfrmImage::PictureClick() {
  imgSiteClick();
  if (panel_) panel_->ParkPanel();
}

bool TfrmImage::PictureShownAt(TPoint screen) const {
  if (!IsWindowVisible(Handle())) return false;
  RECT picture, client;
  if (!GetWindowRect(imgSite.Handle(), &picture) || !GetClientRect(Handle(), &client)) return false;
  POINT topLeft{0, 0};
  ::ClientToScreen(Handle(), &topLeft);
  OffsetRect(&client, topLeft.x, topLeft.y);
  RECT shown;
  return IntersectRect(&shown, &picture, &client) && PtInRect(&shown, POINT{screen.X, screen.Y});
}

void TfrmImage::imgSiteClick() {
  Close();
  const std::string url = store_.tbURL->AsString();
  if (url.empty()) return;
  // A row may come from anyone sharing the table: an address that is not a
  // web page (a program, file:) could start a program, so it is opened only
  // when the user says so. "No" is the default answer.
  if (!app::isWebAddress(url) &&
      !askYesNo(Handle(), formatMessage(app::kOpenOtherAddress, url.c_str()), "Tavelin",
                TMsgIcon::Warning, /*defaultNo=*/true))
    return;
  shellExecute(Handle(), "open", url, SW_SHOWNORMAL);
}

}  // namespace tav::ui
