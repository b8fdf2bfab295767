/*
 * Turns the bytes of an xlsx archive into rows of text. The archive is opened in memory and its
 * entries are walked once; the shared strings and the sheet are unpacked, parsed and copied into
 * plain structs. Cells are laid out only after that walk, because a cell may index a shared string
 * whose part comes later in the archive. A parsed document points into the buffer of its part, so
 * both last for one turn of the loop and whatever is kept must be copied out.
 */
#include "app/funddata/xlsx.h"

#include <zip.h>

#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "common/strings.h"

namespace lv::funddata {

namespace {

// The leading slash makes the suffix cover a whole file name: "xl/sharedStrings.xml" matches,
// "xl/mysharedStrings.xml" does not.
constexpr std::string_view kSharedStringsSuffix = "/sharedStrings.xml";
constexpr std::string_view kSheetSuffix = "/worksheets/sheet1.xml";
constexpr int kMaxColumns = 16384;  // A to XFD

// One deleter for both libzip handles, chosen by overload. Discarding closes the archive without
// writing anything back.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A part unpacked whole, refused as soon as it passes the cap: the size the
// archive records is checked first, and the bytes read are counted too,
// since a crafted archive may record a small size for a large stream.
Result<std::string> readPart(zip_t* z, zip_uint64_t index, const std::string& name, std::size_t cap) {
  auto tooLarge = [&] { return fail(strprintf("xlsx 部件 %s 解压后超过 %zu 字节，已放弃", name.c_str(), cap)); };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0)
    return fail(strprintf("读取 xlsx 部件 %s 失败: %s", name.c_str(), zip_error_strerror(zip_get_error(z))));
  // libzip flags in `valid` which fields it filled in, so the size counts only when its flag is
  // set.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return tooLarge();

  std::unique_ptr<zip_file_t, ZipDiscard> file(zip_fopen_index(z, index, 0));
  if (!file) return fail(strprintf("打开 xlsx 部件 %s 失败: %s", name.c_str(), zip_error_strerror(zip_get_error(z))));
  std::string out;
  // The check above has bounded st.size by the cap, so a recorded size cannot make this reserve
  // more than that.
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(st.size));
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0)
      return fail(strprintf("读取 xlsx 部件 %s 失败: %s", name.c_str(), zip_error_strerror(zip_file_get_error(file.get()))));
    if (n == 0) break;
    // Tested before the append, so `out` never exceeds the cap; a part of exactly `cap` bytes
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > cap) return tooLarge();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Turns "x:row" into "row" and leaves a name without a colon whole. The view points into the
// document's own text.
std::string_view localName(const char* name) {
  std::string_view s(name);
  if (auto colon = s.rfind(':'); colon != std::string_view::npos) s.remove_prefix(colon + 1);
  return s;
}

// The child elements of `parent` with this local name, in document order.
template <class F>
void forEachChild(const pugi::xml_node& parent, std::string_view local, F&& f) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && localName(n.name()) == local) f(n);
}

// Gives a null node when there is no match. pugixml lets a null node be searched like an empty
// one, so nested calls need no check and end in "".
pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && localName(n.name()) == local) return n;
  return {};
}

// A missing attribute and an empty one both read as "".
std::string attribute(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (localName(a.name()) == local) return a.value();
  return {};
}

// The character data directly inside an element, CDATA sections included.
std::string textOf(const pugi::xml_node& node) {
  std::string out;
  // Text and CDATA are separate nodes, so an element mixing them has several pieces to join.
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  return out;
}

// Parses in the part's own buffer, which must outlive the document. White
// space alone inside an element is kept: a shared string of one blank is a
// blank, not "".
Status parseXml(pugi::xml_document& doc, std::string& bytes, const std::string& name) {
  // The parser changes `bytes` as it goes, expanding entities in place, so afterwards the string
  // no longer holds the original XML.
  pugi::xml_parse_result r = doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                                     pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) return fail(strprintf("解析 xlsx 部件 %s 失败: %s（偏移 %td）", name.c_str(), r.description(), r.offset));
  return ok();
}

xlsxSST readSharedStrings(const pugi::xml_document& doc) {
  xlsxSST sst;
  // An `si` without a direct `t` still adds an item: cells refer to strings by position, and
  // skipping one would shift all later indexes.
  forEachChild(doc.document_element(), "si",
               [&](const pugi::xml_node& si) { sst.Items.push_back(xlsxSI{textOf(firstChild(si, "t"))}); });
  return sst;
}

xlsxSheet readSheet(const pugi::xml_document& doc) {
  xlsxSheet sheet;
  forEachChild(doc.document_element(), "sheetData", [&](const pugi::xml_node& data) {
    // Rows are taken in document order and their own numbers are not read, so a sheet with rows 1
    // and 3 gives two rows with no blank between them.
    forEachChild(data, "row", [&](const pugi::xml_node& row) {
      xlsxRow out;
      forEachChild(row, "c", [&](const pugi::xml_node& c) {
        out.Cells.push_back(xlsxCell{attribute(c, "r"), attribute(c, "t"), textOf(firstChild(c, "v")),
                                     textOf(firstChild(firstChild(c, "is"), "t"))});
      });
      sheet.Rows.push_back(std::move(out));
    });
  });
  return sheet;
}

std::string cellText(const xlsxCell& c, const xlsxSST& sst) {
  if (c.Type == "s") {
    auto i = parseInt(c.V);
    // With three shared strings, index 2 reads the last one and 3 gives "".
    if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= sst.Items.size()) return {};
    return sst.Items[static_cast<std::size_t>(*i)].Text;
  }
  if (c.Type == "str") return c.V;
  if (c.Type == "inlineStr") return c.Inline;
  // Reached by cells without a type, such as plain numbers, whose stored text is returned with no
  // number format applied.
  return c.Inline.empty() ? c.V : c.Inline;
}

}  // namespace

int xlsxColumnIndex(std::string_view ref) {
  std::size_t i = 0;
  int column = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    // Letters are digits from 1 to 26 with no zero: "AA" is 1 * 26 + 1 = 27, returned as 26.
    column = column * 26 + (ref[i] - 'A' + 1);
    // Tested after each letter, so a long run of letters stops by the fourth and `column` cannot
    // overflow.
    if (column > kMaxColumns) return -1;
    ++i;
  }
  // Letters alone or digits alone are no reference. The digits that follow are checked for form
  // only; their value is not used.
  if (i == 0 || i == ref.size()) return -1;
  for (std::size_t k = i; k < ref.size(); ++k)
    if (ref[k] < '0' || ref[k] > '9') return -1;
  return column - 1;
}

Result<std::vector<std::vector<std::string>>> parseXlsxSimple(std::string_view bytes, const XlsxLimits& limits) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 leaves ownership of the bytes with the caller; libzip reads from them directly, so they
  // must stay valid until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (!source) {
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail("打开 xlsx 失败: " + text);
  }
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open_from_source(source, ZIP_RDONLY, &ze));
  if (!z) {
    // An opened archive takes over its source, but after a failed open the source is still ours to
    // free. The message is copied before the error that owns it is released.
    zip_source_free(source);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail("打开 xlsx 失败: " + text);
  }
  zip_error_fini(&ze);

  xlsxSST sst;
  xlsxSheet sheet;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t k = 0; k < count; ++k) {
    const auto index = static_cast<zip_uint64_t>(k);
    const char* rawName = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    if (!rawName) return fail(std::string("读取 xlsx 条目失败: ") + zip_error_strerror(zip_get_error(z.get())));
    const std::string name(rawName);
    const bool isShared = name.ends_with(kSharedStringsSuffix);
    const bool isSheet = name.ends_with(kSheetSuffix);
    if (!isShared && !isSheet) continue;
    // A part that cannot be unpacked ends the whole parse, shared strings included; only their XML
    // errors are tolerated below.
    LV_ASSIGN_OR_RETURN(std::string part, readPart(z.get(), index, name, limits.maxPartBytes));
    pugi::xml_document doc;
    auto parsed = parseXml(doc, part, name);
    if (isShared) {
      // Without its shared strings a sheet still has its numbers and
      // inline texts; the cells that needed them read as "".
      if (parsed) sst = readSharedStrings(doc);
      continue;
    }
    if (!parsed) return std::unexpected(parsed.error());
    // Assigned, not appended: if several entries carry the suffix, the last one in the archive
    // counts.
    sheet = readSheet(doc);
  }

  if (sheet.Rows.empty()) return fail("xlsx 无数据行");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sheet.Rows.size());
  std::size_t cells = 0;
  for (const xlsxRow& row : sheet.Rows) {
    std::vector<std::string> out;
    for (const xlsxCell& c : row.Cells) {
      const int ref = xlsxColumnIndex(c.Ref);
      // Without a usable reference the cell goes just right of the widest column so far in this
      // row.
      const std::size_t column = ref >= 0 ? static_cast<std::size_t>(ref) : out.size();
      if (column >= out.size()) {
        // Gaps cost nothing in the XML, so they are what is counted.
        cells += column + 1 - out.size();
        if (cells > limits.maxCells) return fail(strprintf("xlsx 单元格超过 %zu 个，已放弃", limits.maxCells));
        out.resize(column + 1);
      }
      // A reference to a column already laid out overwrites its text, so the later of two cells
      // with the same reference stays.
      out[column] = cellText(c, sst);
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

}  // namespace lv::funddata
