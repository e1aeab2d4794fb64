// Holds one row of a table locked, as another program editing that row does:
// opens the table shared, begins an edit of the row whose NG is given (the
// engine locks the record) and keeps it until the file named by --until
// exists or the time limit passes, then cancels the edit and closes.
//   hold_record --table PATH --ng N --until FLAG-FILE [--timeout SECONDS]
// Prints "hold_record: locked" once the row is held. Exit code 0 after the
// release, 1 when the row cannot be found or locked.
#include <windows.h>

#include <cstdio>
#include <exception>

#include "table/table_cursor.h"
#include "tool_args.h"

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string table = option(argc, argv, "table", "");
  const std::string until = option(argc, argv, "until", "");
  const int ng = intOption(argc, argv, "ng", 0);
  const int limitMs = intOption(argc, argv, "timeout", 120) * 1000;
  try {
    tav::TDbf t;
    t.SetTableName(table);
    t.Open();
    if (!t.Locate("NG", tav::TVariant(ng), 0)) {
      std::fprintf(stderr, "hold_record: no row with NG %d\n", ng);
      return 1;
    }
    t.Edit();
    std::printf("hold_record: locked\n");
    std::fflush(stdout);
    for (int waited = 0; waited < limitMs; waited += 100) {
      if (GetFileAttributesA(until.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(100);
    }
    t.Cancel();
    t.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hold_record: %s\n", e.what());
    return 1;
  }
  return 0;
}
