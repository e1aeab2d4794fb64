// A test oracle built on Debian's Xbase64 library (libxbase64-dev): it reads
// tables and NDX files the way that library does and writes what its amd64
// build writes soundly, for tests/interop/test_interop.cpp. Only built where
// the library is.
//
//   xbase64_oracle read TABLE              fields, then one line per record
//   xbase64_oracle find TABLE NDX KEY      "found N" or "not found" (a numeric
//                                          index takes KEY as a number)
//   xbase64_oracle index TABLE NDX EXPR    a new NDX file for the table
//   xbase64_oracle update TABLE N FIELD VALUE
//                                          record N's field rewritten in place
//   xbase64_oracle create TABLE            a new table of one C(8) field
//
// Its amd64 build gets several of the formats' 32-bit numbers wrong: it
// writes field lengths 0 in new tables, computes no valid offset to append
// a record, loses its way in its own index upkeep and in walking a tree, and
// fills only the low half of a dBase IV memo's length. What is left sound is
// what this program offers.
//
// Values print as the library gives them, fields separated by "|"; a memo
// prints its text. A library error ends the program with status 1 and its
// message.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, xbShort rc) {
  std::fprintf(stderr, "xbase64_oracle: %s: %s (%d)\n", what, xbXBase::GetErrorMessage(rc), rc);
  std::exit(1);
}

void check(const char* what, xbShort rc) {
  if (rc != XB_NO_ERROR) fail(what, rc);
}

std::string fieldText(xbDbf& dbf, xbShort i) {
  if (dbf.GetFieldType(i) == 'M') {
    // Its amd64 build sets only the low 32 bits of a dBase IV memo's length.
    const xbLong len = static_cast<int32_t>(dbf.GetMemoFieldLen(i) & 0xFFFFFFFF);
    if (len <= 0) return {};
    std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
    check("memo", dbf.GetMemoField(i, len, buf.data(), XB_LOCK));
    return std::string(buf.data(), static_cast<size_t>(len));
  }
  std::vector<char> buf(static_cast<size_t>(dbf.GetFieldLen(i)) + 1, 0);
  dbf.GetField(i, buf.data());
  std::string s(buf.data());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int read(xbDbf& dbf) {
  for (xbShort i = 0; i < dbf.FieldCount(); ++i)
    std::printf("%s %c %d %d\n", dbf.GetFieldName(i), dbf.GetFieldType(i), dbf.GetFieldLen(i),
                dbf.GetFieldDecimal(i));
  for (xbShort rc = dbf.GetFirstRecord(); rc == XB_NO_ERROR; rc = dbf.GetNextRecord()) {
    std::string line = dbf.RecordDeleted() ? "*" : " ";
    for (xbShort i = 0; i < dbf.FieldCount(); ++i) line += "|" + fieldText(dbf, i);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

bool numericIndex(xbDbf& dbf, xbNdx& ndx) {
  char expression[512] = {};
  ndx.GetExpression(expression, sizeof expression);
  // A key of one numeric field: the only numeric keys these tests make.
  return std::strchr(expression, '(') == nullptr &&
         std::strchr("NF", dbf.GetFieldType(dbf.GetFieldNo(expression))) != nullptr;
}

int find(xbDbf& dbf, xbNdx& ndx, const char* key) {
  const xbShort rc = numericIndex(dbf, ndx) ? ndx.FindKey(std::atof(key)) : ndx.FindKey(key);
  if (rc == XB_FOUND) {
    std::printf("found %lu\n", static_cast<unsigned long>(ndx.GetCurDbfRec()));
    return 0;
  }
  std::printf("not found\n");
  return 0;
}

int index(xbDbf& dbf, const char* path, const char* expression) {
  xbNdx ndx(&dbf);
  check("create index", ndx.CreateIndex(path, expression, XB_NOT_UNIQUE, XB_OVERLAY));
  check("reindex", ndx.ReIndex());
  ndx.CloseIndex();
  dbf.CloseDatabase();
  return 0;
}

int update(xbDbf& dbf, long recordNo, const char* field, const char* value) {
  check("read record", dbf.GetRecord(static_cast<xbULong>(recordNo)));
  check("field", dbf.PutField(field, value));
  check("write record", dbf.PutRecord(static_cast<xbULong>(recordNo)));
  dbf.CloseDatabase();
  return 0;
}

int create(xbXBase& x, const char* path) {
  xbSchema schema[] = {{"NAME", XB_CHAR_FLD, 8, 0}, {"", 0, 0, 0}};
  xbDbf dbf(&x);
  check("create", dbf.CreateDatabase(path, schema, XB_OVERLAY));
  dbf.CloseDatabase();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: xbase64_oracle read|find|index|update|create TABLE ...\n");
    return 2;
  }
  xbXBase x;
  const std::string& command = args[0];
  if (command == "create" && args.size() == 2) return create(x, args[1].c_str());
  xbDbf dbf(&x);
  check("open table", dbf.OpenDatabase(args[1].c_str()));
  if (command == "read" && args.size() == 2) return read(dbf);
  if (command == "index" && args.size() == 4) return index(dbf, args[2].c_str(), args[3].c_str());
  if (command == "update" && args.size() == 5)
    return update(dbf, std::atol(args[2].c_str()), args[3].c_str(), args[4].c_str());
  if (command == "find" && args.size() == 4) {
    xbNdx ndx(&dbf);
    check("open index", ndx.OpenIndex(args[2].c_str()));
    return find(dbf, ndx, args[3].c_str());
  }
  std::fprintf(stderr, "xbase64_oracle: unknown command or arguments\n");
  return 2;
}
