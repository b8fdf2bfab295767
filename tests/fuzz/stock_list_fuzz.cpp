// The stock list, in GBK as the terminal and the refresh write it or in
// UTF-8 as a user may save it.
#include "common/text.h"
#include "core/factor/stock_list.h"
#include "fuzz/fuzz.h"
#include "fuzz/seeds.h"

namespace lv::fuzz {

Harness lvFuzzHarness() {
  Harness h;
  h.run = [](std::string_view in) {
    (void)scratchFile("root/stock/stocklist.csv", in);
    (void)factor::loadNewStockList((scratchDir() / "root").string());
  };
  h.seeds = [] {
    const std::string gbk = seedFile("stocklist.csv");
    std::vector<std::string> out{gbk};
    if (auto utf8 = gbkToUtf8(gbk)) {
      out.push_back(*utf8);
      out.push_back("\xef\xbb\xbf" + *utf8);
    }
    out.push_back("代码,名称\n600000,浦发银行\n");
    return out;
  };
  h.dictionary = {"代码", "名称", "细分行业", "流通股(亿)", "总股本(亿)", "上市日期", "ST", "*ST", "\xef\xbb\xbf", "\"",
                  ","};
  return h;
}

}  // namespace lv::fuzz
