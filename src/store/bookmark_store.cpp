#include "store/bookmark_store.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "platform/os/errors.h"
#include "platform/os/os_file.h"
#include "platform/os/scope_guard.h"
#include "store/bookmark_rules.h"

namespace tav::app {

namespace {
constexpr int kNameSize = 50;
constexpr int kTextSize = 254;
}  // namespace

TBookmarkTable::TBookmarkTable()
    : NG(&AddField<TFloatField>("NG")),
      NAME(&AddField<TStringField>("NAME", kNameSize)),
      NP(&AddField<TFloatField>("NP")),
      URL(&AddField<TStringField>("URL", kTextSize)),
      IMG(&AddField<TStringField>("IMG", kTextSize)) {
  // Both cursors declare the tag NAME of the production index; the engine
  // keeps it only while the data file names that index (until the first pack).
  Indexes = {{"NAME", "NAME", ixExpression}};
}

Tdm1::Tdm1(std::string programFolder)
    : tbNG(tb.NG),
      tbNAME(tb.NAME),
      tbNP(tb.NP),
      tbURL(tb.URL),
      tbIMG(tb.IMG),
      tb1NG(tb1.NG),
      tb1NAME(tb1.NAME),
      tb1NP(tb1.NP),
      tb1URL(tb1.URL),
      tb1IMG(tb1.IMG),
      folder_(std::move(programFolder)) {
  assert(!folder_.empty() && (folder_.back() == '\\' || folder_.back() == '/'));
  separator_ = folder_.back();
  ds.SetDataSet(&tb);
  dstb1.SetDataSet(&tb1);
  tb.BeforeDelete = [this](TDataSet& d) { tbBeforeDelete(d); };
  tb1.BeforeDelete = [this](TDataSet& d) { tb1BeforeDelete(d); };
  // What a cursor shows is up to date after it opened or refreshed, and after
  // each write of this program through either cursor.
  const auto seen = [this](std::initializer_list<int64_t*> stamps) {
    return [this, stamps = std::vector<int64_t*>(stamps)](TDataSet&) {
      const int64_t now = os::lastWriteTime(TablePath());
      for (int64_t* s : stamps) *s = now;
    };
  };
  tb.AfterOpen = tb.AfterRefresh = seen({&seenByTb_});
  tb1.AfterOpen = tb1.AfterRefresh = seen({&seenByTb1_});
  tb.AfterPost = tb.AfterDelete = tb1.AfterPost = tb1.AfterDelete = seen({&seenByTb_, &seenByTb1_});
  tb.OnAppendLocked = [this](TDbf& t, int records) {
    ++ownAppends_;
    recheckId(t, records);
  };
  tb1.OnAppendLocked = [this](TDbf& t, int records) {
    ++ownAppends_;
    recheckId(t, records);
  };
}

Tdm1::~Tdm1() {
  idScan_.reset();
  // The data sources go before the cursors; unhook them first.
  ds.SetDataSet(nullptr);
  dstb1.SetDataSet(nullptr);
}

std::string Tdm1::TablePath() const { return folder_ + "Data" + separator_ + "Data.dbf"; }

std::string Tdm1::ImagesFolder() const { return folder_ + "images" + separator_; }

std::optional<std::string> Tdm1::SnapshotPath(const std::string& img) const {
  return snapshotFile(ImagesFolder(), img);
}

bool Tdm1::TableChangedElsewhere(const TBookmarkTable& cursor) const {
  const int64_t seen = &cursor == &tb1 ? seenByTb1_ : seenByTb_;
  return cursor.Active() && os::lastWriteTime(TablePath()) != seen;
}

void Tdm1::CheckWritable() const {
  if (!writable_) throw Exception(kReadOnlyFolder);
}

void Tdm1::DataModuleCreate() {
  tb.SetTableName(TablePath());
  tb1.SetTableName(TablePath());
  // A missing table stays writable: its opening reports that it is missing.
  writable_ = !os::fileExists(TablePath()) || os::isWritable(TablePath());
  tb.ReadOnly = tb1.ReadOnly = !writable_;
}

void Tdm1::DataModuleDestroy() {
  if (idScan_) idScan_->Close();
  tb1.Close();
  tb.Close();
  if (!writable_) return;
  tb.Exclusive = true;
  // The pack's backup (Data.obf) is the file as it was, torn tail and all.
  tb.RepairOnOpen = false;
  os::ScopeExit shared([&] {
    tb.Exclusive = false;
    tb.RepairOnOpen = true;
  });
  try {
    tb.Open();
  } catch (const EFOpenError&) {
    // Another program has the table open: nothing is lost by not packing.
    return;
  }
  tb.Pack();
  tb.Close();
}

double Tdm1::NextId() {
  if (!idScan_ || !idScan_->Active()) {
    idScan_ = std::make_unique<TBookmarkTable>();
    idScan_->Indexes.clear();
    idScan_->ReadOnly = true;
    idScan_->SetShowDeleted(true);  // a deleted row may come back: its id stays taken
    idScan_->SetTableName(TablePath());
    idScan_->Open();
    slotsSeen_ = 0;
    highestId_ = 0;
  }
  handedOut_ = idAfter(idScan_->RecordCount());
  return handedOut_;
}

double Tdm1::idAfter(int records) {
  TBookmarkTable& scan = *idScan_;
  if (records < slotsSeen_) {
    // Packed by another program: every slot is read again.
    slotsSeen_ = 0;
    highestId_ = 0;
  }
  if (records > slotsSeen_) {
    scan.SetRecNo(slotsSeen_ + 1);
    for (; !scan.Eof() && scan.RecNo() <= records; scan.Next())
      if (!scan.NG->IsNull()) highestId_ = std::max(highestId_, std::floor(scan.NG->AsFloat()));
    slotsSeen_ = records;
  }
  return std::max<double>(records + 1, highestId_ + 1);
}

void Tdm1::recheckId(TDbf& table, int records) {
  TField& ng = *table.FindField("NG");
  if (!idScan_ || ng.IsNull() || ng.AsFloat() != handedOut_) return;
  const double id = idAfter(records);
  if (id != handedOut_) ng.SetAsFloat(id);
  handedOut_ = -1;
}

void Tdm1::deleteSnapshotOf(const TBookmarkTable& table) {
  deleteSnapshotFile(ImagesFolder(), table.IMG->AsString());
}

void Tdm1::tbBeforeDelete(TDataSet&) { deleteSnapshotOf(tb); }
void Tdm1::tb1BeforeDelete(TDataSet&) { deleteSnapshotOf(tb1); }

}  // namespace tav::app
