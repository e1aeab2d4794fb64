#include "ui/thumbnail.h"

#include <cfenv>
#include <cmath>

namespace tav::ui {

int roundHalfEven(double v) {
  // nearbyint follows the rounding mode, which is to-nearest-even unless
  // someone changed it; set it for the call to be sure.
  const int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(old);
  return static_cast<int>(r);
}

TSize thumbnailSize(int width, int height, TSize box) {
  if (width <= 0 || height <= 0) return {};
  const double k = width > height ? static_cast<double>(box.Width) / width
                                  : static_cast<double>(box.Height) / height;
  return {roundHalfEven(width * k), roundHalfEven(height * k)};
}

}  // namespace tav::ui
