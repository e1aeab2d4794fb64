// tavdbf bookmarks import: a browser's bookmark file into a bookmark table.
//
// Folders become folder rows (NAME upper-cased as the program stores folder
// names, empty URL) nested through NP as in the file, bookmarks go into their
// folder, and what stands outside every folder goes to the top level, or with
// `under` into the top-level folder of that name (made when missing). Names
// are stored in the table's code page, a character it lacks as '?', cut to
// the field. Only web addresses (http, https, ftp, file) are taken; an
// address longer than its field is left out and named with its line.
//
// It merges: a folder of the same name under the same parent is used again,
// a bookmark whose address its folder already holds is not added again.
// New rows get the program's ids and go in through one append run: all or
// nothing, beside the running program.
#pragma once

#include <ostream>
#include <string>

namespace tav::cli {

void importBookmarks(const std::string& tablePath, const std::string& filePath,
                     const std::string& under, std::ostream& out);

}  // namespace tav::cli
