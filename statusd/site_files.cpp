#include "site_files.h"

#include <array>

#include "site_data.h"

namespace {

constexpr std::array kFiles = {
    TSiteFile{"/", "text/html; charset=utf-8", {kIndexHtml, sizeof kIndexHtml}},
    TSiteFile{"/app.js", "text/javascript; charset=utf-8", {kAppJs, sizeof kAppJs}},
    TSiteFile{"/style.css", "text/css; charset=utf-8", {kStyleCss, sizeof kStyleCss}},
};

}  // namespace

// The table is the whole site: any other path, "..", encoded or not, names nothing.
const TSiteFile* FindSiteFile(std::string_view path) {
  for (const TSiteFile& file : kFiles)
    if (file.Path == path) return &file;
  return nullptr;
}
