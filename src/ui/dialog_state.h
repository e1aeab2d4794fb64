// TPropertiesState and TAddDialogState: what the properties dialog and the
// add dialog know, kept apart from their widgets, so the windows never read
// their state back from a box or a button caption. Portable.
#pragma once

#include <optional>
#include <string>

namespace tav::ui {

// Shown by the add dialog's Save when the address box is empty: a row
// without an address would be a folder.
inline constexpr char kNoAddressMessage[] = "Type the page's address into the URL box first.";

// The properties dialog: the row it was filled from (its NG) and whether the
// user changed a text since. The dialog is not modal: the panel's selection
// may move while it is open, and the texts in its boxes still belong to the
// row it was filled from, so Save writes that row and no other.
class TPropertiesState {
 public:
  // The boxes were filled from the row with this id, or from nothing (an
  // empty tree). Not a change.
  void Filled(std::optional<double> row) {
    row_ = row;
    changed_ = false;
  }
  // The user changed a text. Without a row there is nothing to change.
  void Edited() { changed_ = row_.has_value(); }
  void Closed() { changed_ = false; }

  const std::optional<double>& Row() const { return row_; }
  bool Changed() const { return changed_; }
  // The one button: "Save" once something changed, "Close" before.
  const char* ButtonCaption() const { return changed_ ? "Save" : "Close"; }

 private:
  std::optional<double> row_;
  bool changed_ = false;
};

// The add dialog: the page's address and title as the capture filled them
// and the user edited them, and whether it is in folder-add mode.
struct TAddDialogState {
  std::string Address;
  std::string Title;
  bool FolderAddMode = false;

  // Why the bookmark cannot be saved as it stands, or nullptr when it can.
  const char* SaveRefusal() const;
};

}  // namespace tav::ui
