# Turns every file of the web folder into a C++ table of path, bytes and
# content type, so the program carries its pages inside itself.
#   cmake -DWEB_DIR=<folder> -DOUT=<file.cpp> -P embed_web.cmake
# node_modules and the npm manifests stay out: the libraries the pages use are
# copied into the folder proper.

if(NOT IS_DIRECTORY "${WEB_DIR}")
  message(FATAL_ERROR "embed 子目录不可用: web: ${WEB_DIR} is not a folder")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)

function(content_type_for name out)
  string(TOLOWER "${name}" lower)
  get_filename_component(ext "${lower}" LAST_EXT)
  set(text_types .html text/html .htm text/html .js text/javascript .mjs text/javascript .css text/css
      .txt text/plain .md text/markdown .xml text/xml)
  set(binary_types .json application/json .map application/json .svg image/svg+xml .png image/png
      .jpg image/jpeg .jpeg image/jpeg .gif image/gif .webp image/webp .ico image/vnd.microsoft.icon
      .woff font/woff .woff2 font/woff2 .ttf font/ttf .otf font/otf .wasm application/wasm .pdf application/pdf)
  list(FIND text_types "${ext}" at)
  if(at GREATER_EQUAL 0 AND ext)
    math(EXPR at "${at} + 1")
    list(GET text_types ${at} type)
    set(${out} "${type}; charset=utf-8" PARENT_SCOPE)
    return()
  endif()
  list(FIND binary_types "${ext}" at)
  if(at GREATER_EQUAL 0 AND ext)
    math(EXPR at "${at} + 1")
    list(GET binary_types ${at} type)
    set(${out} "${type}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "application/octet-stream" PARENT_SCOPE)
endfunction()

# The bytes go in through the assembler's .incbin, which copies a file as it
# is: nothing is converted, so large libraries cost the build nothing.
set(blobs "")
set(rows "")
set(externs "")
set(index 0)
# add_file(absolute path, path served under /)
macro(add_file abs rel)
  string(REPLACE "\\" "\\\\" asmPath "${abs}")
  string(REPLACE "\"" "\\\"" asmPath "${asmPath}")
  string(REPLACE "\\" "\\\\" cxxPath "${rel}")
  string(REPLACE "\"" "\\\"" cxxPath "${cxxPath}")
  content_type_for("${rel}" type)
  string(APPEND blobs "    .balign 16\n    lv_web_${index}:\n    .incbin \"${asmPath}\"\n    lv_web_${index}_end:\n")
  string(APPEND rows "    {\"/${cxxPath}\", lv_web_${index}, lv_web_${index}_end, \"${type}\"},\n")
  string(APPEND externs "extern \"C\" const char lv_web_${index}[];\nextern \"C\" const char lv_web_${index}_end[];\n")
  math(EXPR index "${index} + 1")
endmacro()
# A large page script keeps its sources in a folder js/<name>/ as numbered
# parts (NN_what.js); they are joined in name order into the one served file
# js/<name>.js, so a single closure still holds them. The joined text goes
# beside OUT and is rewritten only when it changes.
get_filename_component(outDir "${OUT}" DIRECTORY)
set(joined "")
foreach(rel ${files})
  if(rel MATCHES "^js/([^/]+)/[0-9][0-9]_[^/]+\\.js$")
    list(APPEND joined "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES joined)
foreach(name ${joined})
  if(EXISTS "${WEB_DIR}/js/${name}.js")
    message(FATAL_ERROR "web/js/${name}.js and web/js/${name}/ both exist: keep one")
  endif()
  file(GLOB parts LIST_DIRECTORIES false "${WEB_DIR}/js/${name}/[0-9][0-9]_*.js")
  list(SORT parts)
  set(body "")
  foreach(part ${parts})
    file(READ "${part}" piece)
    string(APPEND body "${piece}")
    if(NOT piece MATCHES "\n$")
      string(APPEND body "\n")
    endif()
  endforeach()
  set(target "${outDir}/joined/js/${name}.js")
  set(same FALSE)
  if(EXISTS "${target}")
    file(READ "${target}" old)
    if(old STREQUAL body)
      set(same TRUE)
    endif()
  endif()
  if(NOT same)
    file(WRITE "${target}" "${body}")
  endif()
  add_file("${target}" "js/${name}.js")
endforeach()
foreach(rel ${files})
  if(rel MATCHES "(^|/)node_modules/" OR rel MATCHES "(^|/)package[^/]*\\.json$")
    continue()
  endif()
  # The sources of a joined script are served only as the joined file.
  if(rel MATCHES "^js/[^/]+/[0-9][0-9]_[^/]+\\.js$")
    continue()
  endif()
  add_file("${WEB_DIR}/${rel}" "${rel}")
endforeach()
# The browser libraries come from npm (web/node_modules, installed by
# scripts/setup) and are served beside the page's own scripts.
foreach(pair "echarts/dist/echarts.min.js=js/echarts.min.js" "html2canvas/dist/html2canvas.min.js=js/html2canvas.min.js")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS "${WEB_DIR}/node_modules/${from}")
    message(FATAL_ERROR "web/node_modules/${from} is missing: run scripts/setup (npm ci in web/)")
  endif()
  add_file("${WEB_DIR}/node_modules/${from}" "${to}")
endforeach()

set(text "// Generated from the web folder at build time; do not edit.
#include <string_view>

#include \"app/shell/asset_server.h\"

asm(R\"LVASM(
    .pushsection .rodata
${blobs}    .byte 0
    .popsection
)LVASM\");

${externs}
namespace lv::shell {
namespace {

struct Row {
  const char* path;
  const char* begin;
  const char* end;
  const char* contentType;
};

const Row kRows[] = {
${rows}    {nullptr, nullptr, nullptr, nullptr},
};

struct Table {
  EmbeddedFile files[${index} + 1];
  Table() {
    for (int i = 0; i < ${index}; ++i)
      files[i] = {kRows[i].path, std::string_view(kRows[i].begin, static_cast<std::size_t>(kRows[i].end - kRows[i].begin)),
                  kRows[i].contentType};
  }
};

}  // namespace

std::span<const EmbeddedFile> embeddedWebFiles() {
  static const Table table;
  return {table.files, ${index}};
}

}  // namespace lv::shell
")

# Rewritten only when it changes, so an unchanged folder compiles nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    set(unchanged TRUE)
  endif()
endif()
if(NOT unchanged)
  file(WRITE "${OUT}" "${text}")
endif()
