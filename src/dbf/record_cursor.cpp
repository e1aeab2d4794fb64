#include "dbf/record_cursor.h"

namespace tav {

bool TDbfCursor::MoveNext() {
  // Records up to the count last asked exist (a shared file only grows):
  // the file's length is asked again only at their end, where another
  // opening's appends show.
  int32_t c = File().KnownPageCount();
  if (p_ >= c) c = File().PageCount();
  p_ = p_ > c ? c + 1 : p_ + 1;
  return p_ <= c;
}

bool TDbfCursor::MovePrior() {
  p_ = p_ > 0 ? p_ - 1 : 0;
  return p_ > 0;
}

void TDbfCursor::MoveAfterLast() {
  const int32_t c = File().PageCount();
  p_ = c == 0 ? 0 : c + 1;
}

}  // namespace tav
