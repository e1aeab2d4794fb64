/*
 * Turns a failed append run into one final exception: the run is rolled back first, and the
 * message says whether every appended row was taken back.
 */
#include "cli/append_failure.h"

#include "dbf/dbf_common.h"
#include "platform/os/errors.h"
#include "table/append_run.h"

namespace tav::cli {

void failAppendRun(TDbfAppendRun& run, const std::exception& failure, const std::string& where) {
  const std::string undone = run.Rollback();
  std::string message = where + failure.what();
  message += undone.empty()
                 ? " Nothing was imported."
                 : " The rows appended before it could not all be taken back: " + undone +
                       " (\"tavdbf index check\" tells what remains).";
  // The cast keeps an I/O failure's error code in the raised error.
  if (const auto* io = dynamic_cast<const EInOutError*>(&failure))
    throw EInOutError(message, io->ErrorCode());
  throw EDbfError(message);
}

}  // namespace tav::cli
