// Text in HTML as bookmark files carry it: character references and the
// named entities of HTML 4 read into UTF-8, white space folded as a browser
// shows it, and text escaped for writing between tags or inside a quoted
// attribute.
#pragma once

#include <string>
#include <string_view>

namespace tav::cli {

// UTF-8 text with every reference decoded: "&#233;", "&#xE9;" (the ';' may
// be missing), "&eacute;" (named ones need their ';'). A number that names
// no character (0, a surrogate, beyond U+10FFFF) gives U+FFFD; 128 to 159
// read as Windows-1252, as browsers read them. Anything else that starts with
// '&' stays as it is.
std::string decodeHtmlReferences(std::string_view text);

// Runs of HTML white space and control characters become one space, with
// none at either end.
std::string foldWhiteSpace(std::string_view text);

// '&', '<', '>' and '"' as references: safe between tags and in an attribute
// quoted with '"'.
std::string escapeHtml(std::string_view text);

}  // namespace tav::cli
