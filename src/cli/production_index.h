// The production index as the tool's commands remake it: the tags a table's
// .mdx declares, and the whole file made anew with chosen tags.
#pragma once

#include <string>
#include <vector>

#include "index/index_file.h"

namespace tav {
class TDbfDataFile;
}

namespace tav::cli {

// Builds an index file `temp` with these tags for the rows of `table`,
// whole and on the device; a failure leaves no file.
void buildIndexFile(TDbfDataFile& table, const std::vector<TIndexTagInfo>& tags,
                    const std::string& temp);

// Moves the index file `temp` over the table's X.mdx in one step (a crash
// leaves the old file in place); the table names it after.
void installProductionIndex(TDbfDataFile& table, const std::string& path, const std::string& temp);

// Makes the production index X.mdx anew with these tags; the old file stays
// when this fails.
void remakeProductionIndex(const std::string& path, const std::vector<TIndexTagInfo>& tags);

// The tags the table's production index declares (none when it names none).
std::vector<TIndexTagInfo> declaredTags(const std::string& path);

}  // namespace tav::cli
