#include "table/append_run.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_file.h"
#include "table/dbf_file.h"

namespace tav {

namespace {

// Records read back per step of a rollback: their keys are taken out after
// the file is cut before them.
constexpr int32_t kRollbackBatch = 1024;

// The bytes [offset, offset + length) of f, all of them or an error.
std::vector<uint8_t> readExactly(TPagedFile& f, int64_t offset, int64_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, length)));
  if (!bytes.empty() && f.ReadBlock(bytes.data(), static_cast<int32_t>(bytes.size()), offset) !=
                            static_cast<int32_t>(bytes.size()))
    throw EDbfError(STRING_INVALID_DBF_FILE);
  return bytes;
}

void writeAll(TPagedFile& f, const std::vector<uint8_t>& bytes, int64_t offset) {
  if (!bytes.empty()) f.WriteBlock(bytes.data(), static_cast<int32_t>(bytes.size()), offset);
}

// Puts back the bytes before the first page as they were, in memory and on
// disk. The header in memory goes back first: one whose write failed is
// still due to be written and would otherwise land over the old bytes.
void restoreHead(TPagedFile& f, const std::vector<uint8_t>& bytes) {
  const auto offset = static_cast<size_t>(f.GetHeaderOffset());
  if (uint8_t* h = f.GetHeader(); h && bytes.size() > offset)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                std::min(bytes.size() - offset, static_cast<size_t>(f.GetHeaderSize())), h);
  f.TPagedFile::WriteHeader();
  f.FlushHeader();
  writeAll(f, bytes, 0);
}

// Runs step, keeping the first failure's message in failed.
template <typename Step>
void attempt(std::string& failed, Step step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    if (failed.empty()) failed = e.what();
  } catch (...) {
    if (failed.empty()) failed = "unknown error";
  }
}

}  // namespace

TDbfAppendRun::TDbfAppendRun(TDbfFile& table, bool memos) : table_(table) {
  const bool shared = table_.GetShared();
  try {
    if (shared) {
      table_.lockHeader();
      tableLocked_ = true;
      table_.ReadHeader();
    }
    count_ = table_.PageCount();
    const int64_t end = table_.PageOffset(count_ + 1);
    header_ = readExactly(table_, 0, table_.PageOffset(1));
    tail_ = readExactly(table_, end, table_.FileLength() - end);
    for (int i = 0; i < table_.FieldList.Count(); ++i)
      autoInc_.push_back(table_.FieldList[i].AutoIncValue);
    if (memos) memos_ = std::make_unique<TMemoAdditions>(table_.MemoFile.get(), shared);
  } catch (...) {
    if (tableLocked_) table_.unlockHeader();
    throw;
  }
}

TDbfAppendRun::~TDbfAppendRun() {
  Rollback();
  memos_.reset();
  if (tableLocked_) table_.unlockHeader();
}

int32_t TDbfAppendRun::Append(uint8_t* record) {
  assert(open_);
  return table_.AppendRecord(record);
}

std::string TDbfAppendRun::Rollback() noexcept {
  if (!open_) return {};
  open_ = false;
  std::string failed;
  attempt(failed, [&] { rollbackIndexesAndData(); });
  attempt(failed, [&] {
    if (memos_) memos_->Rollback();
  });
  return failed;
}

void TDbfAppendRun::rollbackIndexesAndData() {
  const auto size = static_cast<size_t>(table_.GetRecordSize());
  std::vector<uint8_t> batch;
  std::string failed;
  // The count goes back before the records go: at no moment does the header
  // count more records than the file holds (which openings would take for a
  // file cut short), and a crash leaves whole records the count lacks, as a
  // crash during an append does.
  restoreHead(table_, header_);
  // Newest first, a batch at a time. The records leave the file before their
  // keys leave the index files: a crash in between leaves index entries
  // beyond the table, as a crash during an append does.
  for (int32_t end = table_.PageCount(); end > count_;) {
    const int32_t first = std::max(count_ + 1, end - kRollbackBatch + 1);
    batch.resize(static_cast<size_t>(end - first + 1) * size);
    const int32_t got = table_.ReadRecords(first, end - first + 1, batch.data());
    table_.SetFileLength(table_.PageOffset(first));
    for (int32_t i = got; i-- > 0;) {
      const uint8_t* record = batch.data() + static_cast<size_t>(i) * size;
      // A slot another appender has taken but not yet filled holds no keys.
      if (record[0] != ' ' && record[0] != '*') continue;
      for (size_t j = table_.IndexFiles.size(); j-- > 0;)
        attempt(failed, [&] { table_.IndexFiles[j]->UndoAddKeys(first + i, record); });
    }
    end = first - 1;
  }
  // The end marker (whatever followed the last record) and the header with
  // the count and the autoincrement counters.
  const int64_t end = table_.PageOffset(count_ + 1);
  table_.SetFileLength(end);
  writeAll(table_, tail_, end);
  table_.markerOverwritten_ = false;  // the bytes after the records are back
  restoreHead(table_, header_);
  for (size_t i = 0; i < autoInc_.size(); ++i)
    table_.FieldList[static_cast<int>(i)].AutoIncValue = autoInc_[i];
  if (!failed.empty()) throw EDbfError(failed);
}

TMemoAdditions::TMemoAdditions(TDbtFile* memo, bool shared) : memo_(memo) {
  if (!memo_) return;
  if (shared) {
    memo_->LockHeader();
    locked_ = true;
  }
  try {
    length_ = memo_->FileLength();
    header_ = readExactly(*memo_, 0, std::min<int64_t>(length_, memo_->BlockSize()));
  } catch (...) {
    if (locked_) memo_->UnlockHeader();
    throw;
  }
}

TMemoAdditions::~TMemoAdditions() {
  if (locked_) memo_->UnlockHeader();
}

void TMemoAdditions::Rollback() {
  if (header_.empty()) return;
  memo_->SetFileLength(length_);
  restoreHead(*memo_, header_);
  header_.clear();
}

}  // namespace tav
