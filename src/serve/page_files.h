#pragma once
// The files of the operator's page that legctl serve answers at "/" (the
// folder page/, embedded in the binary at build time by page/embed.cmake).
// The page itself is at "/"; the files it loads (its script, style sheet
// and icon) have names that carry a hash of their content
// ("/page.3f2a9c01be47.js"), so a browser may keep each for ever: a changed
// file is a new name in a new page.

#include <string_view>

namespace zkcore::serve {

struct PageFile {
  std::string_view path;  // "/" or "/NAME.HASH.EXT"
  std::string_view content_type;
  std::string_view body;
  std::string_view etag;  // quoted: "\"HASH\"", of the content
  bool immutable;         // a content-hashed name
};

// The file at `path`, or nullptr when the page has none there.
const PageFile* page_file(std::string_view path);

}  // namespace zkcore::serve
