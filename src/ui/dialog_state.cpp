#include "ui/dialog_state.h"

namespace tav::ui {

const char* TAddDialogState::SaveRefusal() const {
  // Blanks alone are no address either: the table stores them as empty.
  if (Address.find_first_not_of(' ') == std::string::npos) return kNoAddressMessage;
  return nullptr;
}

}  // namespace tav::ui
