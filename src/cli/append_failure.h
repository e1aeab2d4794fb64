// How an import that appends its rows as one run fails: the run is taken
// back and the failure raised again with what became of the rows.
#pragma once

#include <exception>
#include <string>

namespace tav {
class TDbfAppendRun;
}

namespace tav::cli {

// Rolls `run` back and raises `failure` again (an EInOutError stays one, with
// its code; anything else becomes an EDbfError), its text led by `where`
// (empty or "Line 7: ") and followed by " Nothing was imported." or by what
// could not be taken back.
[[noreturn]] void failAppendRun(TDbfAppendRun& run, const std::exception& failure,
                                const std::string& where);

}  // namespace tav::cli
