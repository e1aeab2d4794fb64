#include "cli/row_edit.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cli/field_text.h"
#include "cli/tool_table.h"
#include "table/append_run.h"
#include "table/table_parser.h"

namespace tav::cli {

namespace {

// One field an update sets: its value checked once, applied to every row.
struct Assignment {
  int field;
  std::string text;   // UTF-8, for textToField
  bool memo = false;  // memo texts go to the memo file, in the table's bytes
  std::string memoBytes;
};

std::vector<Assignment> prepareAssignments(TDbfFile& table, const RowEditOptions& opt) {
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldList.Count(); ++i) names.push_back(table.FieldList[i].FieldName);
  std::vector<Assignment> sets;
  std::vector<uint8_t> scratch(static_cast<size_t>(table.GetRecordSize()));
  table.InitRecord(scratch.data());
  for (const std::string& text : opt.assignments) {
    for (auto& [name, value] : splitAssignments(text, names)) {
      const int i = table.FieldIndex(name);
      if (i < 0) throw EConvertError(formatMessage("Field '%s' not found", name.c_str()));
      if (std::any_of(sets.begin(), sets.end(), [i](const Assignment& a) { return a.field == i; }))
        throw EConvertError(formatMessage("Field '%s' is set twice", name.c_str()));
      Assignment a{i, value, false, {}};
      const TDbfFieldDef& def = table.FieldList[i];
      if (def.IsMemo()) {
        if (!table.MemoFile)
          throw EConvertError(formatMessage("Field '%s' needs the memo file", name.c_str()));
        a.memo = true;
        a.memoBytes = def.NativeFieldType() == 'M' ? utf8ToTable(table, value) : value;
      } else {
        // Refused here, before any record is locked, exactly as import refuses.
        textToField(table, i, value, scratch.data(), {opt.truncate});
      }
      sets.push_back(std::move(a));
    }
  }
  return sets;
}

// A target record while the command holds its lock: the image on disk when
// it was locked (the keys its index entries have) and the image to write.
struct Held {
  int32_t n;
  std::vector<uint8_t> prior, image;
};

const char* verbOf(RowChange change) {
  switch (change) {
    case RowChange::Delete:
      return "deleted";
    case RowChange::Recall:
      return "recalled";
    case RowChange::Update:
      return "updated";
  }
  return "";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> splitAssignments(
    const std::string& text, const std::vector<std::string>& names) {
  const auto isName = [&](const std::string& s) {
    const std::string upper = upperCaseAscii(s);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return upperCaseAscii(n) == upper; });
  };
  std::vector<std::pair<std::string, std::string>> out;
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    throw EConvertError(formatMessage("Invalid assignment '%s' (FIELD=VALUE)", text.c_str()));
  std::string name = text.substr(0, eq);
  size_t valueStart = eq + 1, search = valueStart;
  for (;;) {
    const size_t comma = text.find(',', search);
    if (comma == std::string::npos) {
      out.emplace_back(name, text.substr(valueStart));
      return out;
    }
    const size_t nextEq = text.find('=', comma + 1);
    if (nextEq != std::string::npos && isName(text.substr(comma + 1, nextEq - comma - 1))) {
      out.emplace_back(name, text.substr(valueStart, comma - valueStart));
      name = text.substr(comma + 1, nextEq - comma - 1);
      valueStart = search = nextEq + 1;
    } else {
      search = comma + 1;
    }
  }
}

int32_t editRows(const std::string& path, const RowEditOptions& opt, std::ostream& out) {
  auto table = openTable(path, amSharedOpen);
  const size_t size = static_cast<size_t>(table->GetRecordSize());
  const std::vector<Assignment> sets =
      opt.change == RowChange::Update ? prepareAssignments(*table, opt) : std::vector<Assignment>{};
  const std::unique_ptr<TDbfParser> filter =
      opt.filter.empty() ? nullptr : conditionParser(*table, opt.filter);
  const bool named = !opt.records.empty();

  // Whether a record (as read, or as locked) is one the command changes.
  const auto wanted = [&](const uint8_t* record) {
    const bool deleted = record[0] == '*';
    if (opt.change == RowChange::Delete && deleted) return false;
    if (opt.change == RowChange::Recall && !deleted) return false;
    if (opt.change == RowChange::Update && deleted && !named) return false;
    return !filter || filter->ResultAsBoolean(filter->EvaluateRecord(record));
  };

  // The candidates: the records named, or those the filter picks now.
  const int32_t count = table->PageCount();
  std::vector<int32_t> candidates;
  std::vector<uint8_t> record(size);
  if (named) {
    for (int32_t n : opt.records)
      if (n < 1 || n > count) throw EDbfError(formatMessage("Record %d does not exist", n));
    candidates = opt.records;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  } else {
    for (int32_t n = 1; n <= count; ++n)
      if (table->ReadRecord(n, record.data()) == static_cast<int32_t>(size) &&
          wanted(record.data()))
        candidates.push_back(n);
  }

  // Every target is locked, and judged again as it stands under its lock,
  // before anything is written.
  std::vector<Held> held;
  const auto releaseFrom = [&](size_t first) {
    for (size_t j = first; j < held.size(); ++j) table->UnlockRecord(held[j].n);
  };
  try {
    for (int32_t n : candidates) {
      Held h{n, {}, std::vector<uint8_t>(size)};
      table->LockRecord(n, h.image.data());  // "Record locked." ends the command here
      h.prior = table->PriorImage;
      if (!wanted(h.prior.data())) {
        table->UnlockRecord(n);
        continue;
      }
      held.push_back(std::move(h));
    }
  } catch (...) {
    releaseFrom(0);
    throw;
  }

  // New memos go to the end of the memo file: a failed command cuts them off.
  std::optional<TMemoAdditions> memos;
  if (std::any_of(sets.begin(), sets.end(), [](const Assignment& a) { return a.memo; }))
    memos.emplace(table->MemoFile.get(), table->GetShared());
  size_t written = 0;
  try {
    for (; written < held.size(); ++written) {
      Held& h = held[written];
      std::memcpy(table->PriorImage.data(), h.prior.data(), size);
      switch (opt.change) {
        case RowChange::Delete:
          h.image[0] = '*';
          table->MarkRecordDeleted(h.n, h.image.data());
          break;
        case RowChange::Recall:
          h.image[0] = ' ';
          break;
        case RowChange::Update:
          for (const Assignment& a : sets) {
            if (a.memo)
              table->StoreMemoField(a.field, a.memoBytes, h.image.data());
            else
              textToField(*table, a.field, a.text, h.image.data(), {opt.truncate});
          }
          break;
      }
      table->UpdateRecord(h.n, h.image.data());  // keeps every open index in step
    }
  } catch (...) {
    // A write that failed (a refused key, a full disk) took itself back and
    // left its record locked; the records written before it go back too.
    releaseFrom(written);
    for (size_t j = 0; j < written; ++j) {
      try {
        table->LockRecord(held[j].n, record.data());
        table->UpdateRecord(held[j].n, held[j].prior.data());
      } catch (...) {
        table->UnlockRecord(held[j].n);
      }
    }
    if (memos) {
      try {
        memos->Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  memos.reset();  // lets the memo file go before the table closes it
  table->CloseTable();
  out << verbOf(opt.change) << ": " << held.size() << "\n";
  return static_cast<int32_t>(held.size());
}

}  // namespace tav::cli
