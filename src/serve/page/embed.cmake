# Writes OUTPUT, the source file that defines zkcore::serve::page_file
# (serve/page_files.h): the files of PAGE_DIR as string literals. Each
# file the page loads is named by the first 12 digits of its SHA-256
# ("page.3f2a9c01be47.js"); index.html names them through placeholders
# ("{{page.js}}"), replaced here, and is served at "/". The file is rewritten
# only when its text changes.
#
#   cmake -DPAGE_DIR=... -DOUTPUT=... -P embed.cmake
set(entries "")

# Appends the entry of `path`, whose content is `hex` (a hexadecimal dump).
function(add_entry path type hex immutable)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(SHA256 etag "${hex}")
  string(SUBSTRING "${etag}" 0 16 etag)
  set(entries "${entries}    {\"${path}\", \"${type}\", {\"${escaped}\", ${size}}, \"\\\"${etag}\\\"\", ${immutable}},\n"
      PARENT_SCOPE)
endfunction()

file(READ "${PAGE_DIR}/index.html" page)
foreach(asset page.js page.css icon.svg)
  if(asset MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(asset MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    set(type "image/svg+xml")
  endif()
  file(SHA256 "${PAGE_DIR}/${asset}" hash)
  string(SUBSTRING "${hash}" 0 12 hash)
  string(REGEX REPLACE "^([^.]+)\\.(.+)$" "/\\1.${hash}.\\2" path "${asset}")
  string(REPLACE "{{${asset}}}" "${path}" page "${page}")
  file(READ "${PAGE_DIR}/${asset}" hex HEX)
  add_entry("${path}" "${type}" "${hex}" true)
endforeach()
file(WRITE "${OUTPUT}.page" "${page}")
file(READ "${OUTPUT}.page" hex HEX)
add_entry("/" "text/html; charset=utf-8" "${hex}" false)

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[// Generated at build time by src/serve/page/embed.cmake.
#include "serve/page_files.h"

namespace zkcore::serve {
namespace {

const PageFile kFiles[] = {
@entries@};

}  // namespace

const PageFile* page_file(std::string_view path) {
  for (const PageFile& file : kFiles) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace zkcore::serve
]] @ONLY)
