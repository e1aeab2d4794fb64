// TDbfLevel: the table formats the engine knows, by level. The language
// drivers depend on it (a level 7 table names its driver, the others give its
// id), and so do the data file and the index.
#pragma once

namespace tav {

enum TDbfLevel { lvDBase3, lvDBase4, lvDBase7, lvFoxPro, lvVisualFoxPro };

}  // namespace tav
